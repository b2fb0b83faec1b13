# Fuzz targets of the engine's protocol paths: the orbital stream, the UI
# protocol (datagrams and stream), LAN frames, peer datagrams and sealed peer
# datagrams. Each drives the real code with the test fakes of its subsystem;
# sources in fuzz/engine/.

qev_add_fuzzer(orbital_lines
  SOURCES engine/orbital_lines.cpp
  LIBS qev_orbital)

qev_add_fuzzer(ui_datagram
  SOURCES engine/ui_datagram.cpp
  LIBS qev_uiserver qev_orbital)

qev_add_fuzzer(ui_stream
  SOURCES engine/ui_stream.cpp
  LIBS qev_uiserver qev_orbital)

qev_add_fuzzer(lan_frames
  SOURCES engine/lan_frames.cpp ${CMAKE_SOURCE_DIR}/tests/capture/kit/lan_kit.cpp
  LIBS qev_capture qev_core)

qev_add_fuzzer(peer_datagrams
  SOURCES engine/peer_datagrams.cpp
  LIBS qev_p2p)

qev_add_fuzzer(sealed_datagrams
  SOURCES engine/sealed_datagrams.cpp
  LIBS qev_core)
