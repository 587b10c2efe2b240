// The URL fetcher calls of the parser library, answered with failures.
// The library is linked from its static archive, whose URL input stream
// refers to these functions; documents never fetch a file or a URL (every
// external entity is refused before it is opened, xml_adapter.cpp), so no
// call here is ever made on purpose, and none can reach the network.
#include <cstddef>

extern "C" {

// Result codes of the fetcher's interface: 2 "failed to initialise", 48
// "unknown option".
int curl_global_init(long) { return 0; }
void curl_global_cleanup(void) {}
void *curl_easy_init(void) { return nullptr; }
void curl_easy_cleanup(void *) {}
int curl_easy_setopt(void *, int, ...) { return 48; }
int curl_easy_getinfo(void *, int, ...) { return 48; }
void *curl_multi_init(void) { return nullptr; }
int curl_multi_cleanup(void *) { return 0; }
int curl_multi_add_handle(void *, void *) { return 2; }
int curl_multi_remove_handle(void *, void *) { return 2; }
int curl_multi_fdset(void *, void *, void *, void *, int *max_fd) {
  if (max_fd != nullptr) *max_fd = -1;
  return 2;
}
int curl_multi_perform(void *, int *running) {
  if (running != nullptr) *running = 0;
  return 2;
}
void *curl_multi_info_read(void *, int *left) {
  if (left != nullptr) *left = 0;
  return nullptr;
}
int curl_multi_timeout(void *, long *ms) {
  if (ms != nullptr) *ms = -1;
  return 2;
}
void *curl_slist_append(void *, const char *) { return nullptr; }
void curl_slist_free_all(void *) {}

}  // extern "C"
