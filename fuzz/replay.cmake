# Included from tests/CMakeLists.txt: the fuzz targets replay their seed
# corpora in every ordinary build, no fuzzing engine needed.
add_executable(quor_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/replay.cpp
                                ${PROJECT_SOURCE_DIR}/fuzz/targets.cpp)
target_compile_options(quor_fuzz_replay PRIVATE ${QUOR_WARN} -fexceptions -frtti)
target_link_libraries(quor_fuzz_replay PRIVATE quor_internal)
foreach(t settings entry download_request list_page torrent_info unrestrict service_error
          user add_answer season_episode redact magnet torrent_sniff operation
          torrent_magnet)
  add_test(NAME fuzz_replay_${t}
           COMMAND quor_fuzz_replay ${t} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t})
endforeach()
