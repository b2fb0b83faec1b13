# Fuzz targets of qevOrbital (services/orbital): the lobby's lines from
# engines, the web service's request paths and the UDP registrar.
set(orbital_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/orbital)

qev_add_fuzzer(lobby_lines SOURCES ${orbital_fuzz}/lobby_lines_fuzz.cpp LIBS qev_orbitalserver qev_utfcpp)
qev_add_fuzzer(web_path SOURCES ${orbital_fuzz}/web_path_fuzz.cpp LIBS qev_orbitalserver)
qev_add_fuzzer(udp_registrar SOURCES ${orbital_fuzz}/udp_registrar_fuzz.cpp LIBS qev_orbitalserver)
