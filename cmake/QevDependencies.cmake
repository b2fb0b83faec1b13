# Every library comes from Debian's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread program_options regex date_time)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-genl-3.0)

# utfcpp is header-only.
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(qev_utfcpp INTERFACE)
target_include_directories(qev_utfcpp INTERFACE ${UTFCPP_INCLUDE_DIR})

# Boost.Asio as the engine uses it: header-only, no deprecated names.
add_library(qev_asio INTERFACE)
target_link_libraries(qev_asio INTERFACE Boost::boost Threads::Threads)
target_compile_definitions(qev_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_BIND_GLOBAL_PLACEHOLDERS_OFF)

# wxWidgets through wx-config, as two targets: qev_wxbase (no GUI: the
# single-instance guard) and qev_wxgui (windows, for engine/desktop and qevUI).
find_program(WX_CONFIG NAMES wx-config REQUIRED)
function(qev_wx_target target components gui)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${components}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${WX_CONFIG} --libs ${components}
    OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  add_library(${target} INTERFACE)
  target_compile_options(${target} INTERFACE ${flags})
  target_link_libraries(${target} INTERFACE ${libs})
endfunction()
qev_wx_target(qev_wxbase base OFF)
if(QEV_WITH_GUI)
  qev_wx_target(qev_wxgui "core,base,webview" ON)
endif()
