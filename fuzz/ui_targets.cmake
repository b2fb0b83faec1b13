# Fuzz targets of qevUI: what a picture server answers.
set(ui_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ui)

qev_add_fuzzer(picture_answer SOURCES ${ui_fuzz}/picture_answer_fuzz.cpp LIBS qev_uiclient)
