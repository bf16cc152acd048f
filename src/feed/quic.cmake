# The QUIC feed, part of tw_feed; included by this folder's CMakeLists.txt.
target_sources(tw_feed PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/quic_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quic_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quic_tls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quic_conn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quic_feed.cpp
)
target_link_libraries(tw_feed PRIVATE PkgConfig::NGTCP2 simdjson::simdjson tw_base)
