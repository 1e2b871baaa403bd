/* Preloaded into a test program (LD_PRELOAD) to make it see a user's desktop rather than the
   build machine: dlopen() refuses every library whose name is listed, comma-separated, in
   CADENZOR_REFUSE_LIBRARIES, exactly as if the file were not there. The unversioned names of the
   web engine's libraries are links that only the -dev packages install; refusing them gives the
   runtime-only desktop, refusing the versioned sonames too gives a desktop without the engine.
   The variable is inherited, so the web view's child processes see the same desktop. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int isRefused (const char* path)
{
    const char* list = getenv ("CADENZOR_REFUSE_LIBRARIES");
    if (path == NULL || list == NULL)
        return 0;

    const char* slash = strrchr (path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    const size_t length = strlen (name);

    for (const char* entry = list; *entry != '\0';)
    {
        const char* end = strchr (entry, ',');
        const size_t entryLength = end != NULL ? (size_t) (end - entry) : strlen (entry);
        if (entryLength == length && strncmp (entry, name, length) == 0)
            return 1;
        if (end == NULL)
            break;
        entry = end + 1;
    }
    return 0;
}

void* dlopen (const char* path, int flags)
{
    static void* (*realDlopen) (const char*, int) = NULL;
    if (realDlopen == NULL)
        realDlopen = (void* (*) (const char*, int) ) dlsym (RTLD_NEXT, "dlopen");

    if (isRefused (path))
        return NULL;
    return realDlopen (path, flags);
}
