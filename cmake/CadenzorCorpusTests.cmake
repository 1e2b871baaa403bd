# Real music: masters a handful of songs from Debian's nexuiz-music and hedgewars-data with the `cadenzor` command
# and judges them with FFmpeg's and libebur128's meters (tests/corpus). The recordings are
# unpacked into the build folder by scripts/corpus.sh, never committed.
add_test(NAME CorpusPromises
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/corpus_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-check'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusPromises PROPERTIES LABELS corpus PROCESSORS 2 TIMEOUT 1800)

# The listening pass's tone fit on every song of both corpora (nexuiz-music and hedgewars-data):
# balanced songs are left nearly alone, a shelf of known size added to a song brings a correction
# of the opposite sign and the right size, and at most a third of all corrections sit at a limit.
add_test(NAME CorpusToneFit
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/tone_fit_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-tone-fit'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusToneFit PROPERTIES LABELS corpus PROCESSORS 2 TIMEOUT 900)

# What the streaming services make of real masters at both ceilings: `cadenzor check`'s true peak
# after each lossy encoding agrees with FFmpeg's own encode and ebur128 reading, its exit status
# follows its flags, and the master's report carries the same figures.
add_test(NAME CorpusDeliveryCheck
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/delivery_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-delivery'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusDeliveryCheck PROPERTIES LABELS corpus PROCESSORS 2 TIMEOUT 900)

# "Click To Master Now!" as the plug-in does it (`master --single-pass`) on every song of both
# corpora, at every target and both ceilings: the loud part of what the button heard lands on the
# target, and the whole song's within what the song itself differs from that stretch.
add_test(NAME CorpusButton
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/button_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-button'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusButton PROPERTIES LABELS corpus-button PROCESSORS 2 TIMEOUT 3600)

# Songs of one corpus mastered toward a reference from the other: the loud part lands on the
# reference's, the ceilings hold, and the band levels come closer to the reference's.
add_test(NAME CorpusReference
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/reference_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-reference'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusReference PROPERTIES LABELS corpus PROCESSORS 2 TIMEOUT 900)

# A small album of real songs mastered together: the loudest on the target, the others as far
# under it as they were (at most 8 LU), the ceilings held and one tone for every song.
add_test(NAME CorpusAlbum
    COMMAND bash -c "corpus=$(bash '${CMAKE_SOURCE_DIR}/scripts/corpus.sh' '${CMAKE_BINARY_DIR}/corpus') && python3 '${CMAKE_SOURCE_DIR}/tests/corpus/album_check.py' --tool '$<TARGET_FILE:cadenzor>' --corpus \"$corpus\" --work '${CMAKE_BINARY_DIR}/corpus-album'"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
set_tests_properties(CorpusAlbum PROPERTIES LABELS corpus PROCESSORS 2 TIMEOUT 900)
