# Fuzz targets of the engine's application side: the web UI's HTTP server
# and package, the documents from the configuration host, the HTTP client's
# response head, and the files in the data folder.
set(app_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/app)

qev_add_fuzzer(http_request SOURCES ${app_fuzz}/http_request_fuzz.cpp LIBS qev_web)
qev_add_fuzzer(http_session SOURCES ${app_fuzz}/http_session_fuzz.cpp LIBS qev_web ZLIB::ZLIB)
qev_add_fuzzer(package_reader SOURCES ${app_fuzz}/package_reader_fuzz.cpp LIBS qev_package ZLIB::ZLIB)
qev_add_fuzzer(xml SOURCES ${app_fuzz}/xml_fuzz.cpp LIBS qev_base)
qev_add_fuzzer(server_config SOURCES ${app_fuzz}/server_config_fuzz.cpp LIBS qev_app)
qev_add_fuzzer(language SOURCES ${app_fuzz}/language_fuzz.cpp LIBS qev_app qev_web)
qev_add_fuzzer(http_response_head SOURCES ${app_fuzz}/http_response_head_fuzz.cpp LIBS qev_base)
qev_add_fuzzer(settings_file SOURCES ${app_fuzz}/settings_file_fuzz.cpp LIBS qev_app)
qev_add_fuzzer(persistence_file SOURCES ${app_fuzz}/persistence_file_fuzz.cpp LIBS qev_core)
