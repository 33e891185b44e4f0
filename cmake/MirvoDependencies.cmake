# Every outside dependency is found here, once.
find_package(Qt6 6.8 REQUIRED COMPONENTS
    Core Network Gui Widgets Qml Quick QuickControls2 Svg DBus Concurrent HttpServer Test QuickTest)
find_package(QCoro6 REQUIRED COMPONENTS Core Network DBus)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(MIRVO_WHISPER REQUIRED IMPORTED_TARGET whisper)
pkg_check_modules(MIRVO_PARAKEET REQUIRED IMPORTED_TARGET parakeet)
pkg_check_modules(MIRVO_GGML REQUIRED IMPORTED_TARGET ggml)
pkg_check_modules(MIRVO_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(MIRVO_SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(MIRVO_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(MIRVO_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(MIRVO_X11 REQUIRED IMPORTED_TARGET x11 xscrnsaver xcb xcb-ewmh)
pkg_check_modules(MIRVO_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(MIRVO_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(MIRVO_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The tests write their own zip files.
find_package(ZLIB REQUIRED)

qcoro_enable_coroutines()
