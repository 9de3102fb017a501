// A shared object that is not a Vulkan layer: a manifest may name it to see
// whether the loader picks the manifest up and tries to load its library.
extern "C" __attribute__((visibility("default"))) int kestreluneStubLibrary() {
    return 1;
}
