# Everything found here comes from Debian 12's main archive (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(toml11 REQUIRED)
find_package(PkgConfig REQUIRED)
# The engine and the layer use only the Vulkan headers (the loader is opened
# at run time); the app, the tool and the GPU list link the loader.
find_package(Vulkan REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-res)
pkg_check_modules(XKB IMPORTED_TARGET xkbcommon xkbcommon-x11)
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
