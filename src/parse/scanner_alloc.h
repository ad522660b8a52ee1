/* Read ahead of a grammar's scanner.c (see CMakeLists.txt). A scanner
   takes its own state from the C library and the arrays inside it from the
   runtime's allocator; with these, the state comes from the runtime's
   allocator too, so that it lives in the parse's region and goes with it
   when a parse is ended half way by a shortage, whose parser is never
   deleted. <stdlib.h> comes first, so that its declarations keep their
   names. */
#include <stdlib.h>

extern void *(*ts_current_malloc)(size_t size);
extern void *(*ts_current_calloc)(size_t count, size_t size);
extern void *(*ts_current_realloc)(void *ptr, size_t size);
extern void (*ts_current_free)(void *ptr);

#define malloc(size) ts_current_malloc(size)
#define calloc(count, size) ts_current_calloc(count, size)
#define realloc(ptr, size) ts_current_realloc(ptr, size)
#define free(ptr) ts_current_free(ptr)
