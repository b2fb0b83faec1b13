# Every library comes from Debian's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread program_options regex date_time)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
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

if(QEV_WITH_GUI)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
endif()
