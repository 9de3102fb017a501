# Everything found here comes from Debian 12's main archive (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(toml11 REQUIRED)
find_package(PkgConfig REQUIRED)
