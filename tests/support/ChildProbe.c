/* Preloaded (LD_PRELOAD) into the programs that the code under test starts. Before a program's
   own code runs, it writes down what the program was started with: its open descriptors, its
   blocked and ignored signals, its session and its arguments. That is exactly what the program
   inherited from the process that started it.

   It writes only when QUORVEL_CHILD_PROBE_FOLDER names a folder: one file per program, named
   after its pid, written whole under another name and then renamed, so that a reader never sees
   half of one. QUORVEL_CHILD_PROBE_DELAY_MS then keeps the program from starting for that long,
   as a slow program would (JUCE's gsettings queries give up on an answer after 200 ms).

   Plain C with no sanitizer: it is loaded into programs that are not built with one. */

#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void copyStatusLine (const char* line, const char* key, char* out, size_t outSize)
{
    const size_t keyLength = strlen (key);
    if (strncmp (line, key, keyLength) == 0)
    {
        snprintf (out, outSize, "%s", line + keyLength);
        out[strcspn (out, " \t\n")] = '\0';
    }
}

__attribute__ ((constructor)) static void recordHowThisProgramStarted (void)
{
    const char* folder = getenv ("QUORVEL_CHILD_PROBE_FOLDER");
    if (folder == NULL || folder[0] == '\0')
        return;

    /* The descriptors first, before this probe opens any of its own. */
    char descriptors[4096] = "";
    size_t used = 0;
    DIR* list = opendir ("/proc/self/fd");
    if (list != NULL)
    {
        const int listing = dirfd (list);
        struct dirent* entry;
        while ((entry = readdir (list)) != NULL)
            if (entry->d_name[0] != '.' && atoi (entry->d_name) != listing && used + 16 < sizeof (descriptors))
                used += (size_t) snprintf (descriptors + used, sizeof (descriptors) - used, " %s", entry->d_name);
        closedir (list);
    }

    char blocked[64] = "?", ignored[64] = "?", line[512];
    FILE* status = fopen ("/proc/self/status", "r");
    if (status != NULL)
    {
        while (fgets (line, sizeof (line), status) != NULL)
        {
            copyStatusLine (line, "SigBlk:\t", blocked, sizeof (blocked));
            copyStatusLine (line, "SigIgn:\t", ignored, sizeof (ignored));
        }
        fclose (status);
    }

    char path[4096], finalPath[4096];
    snprintf (path, sizeof (path), "%s/%d.part", folder, (int) getpid());
    snprintf (finalPath, sizeof (finalPath), "%s/%d.record", folder, (int) getpid());
    FILE* record = fopen (path, "w");
    if (record == NULL)
        return;

    fprintf (record, "descriptors%s\nblocked %s\nignored %s\nsession %d\n", descriptors, blocked, ignored, (int) getsid (0));

    /* One line per argument, as the kernel holds them (none of the tests' arguments has a newline). */
    FILE* commandLine = fopen ("/proc/self/cmdline", "r");
    if (commandLine != NULL)
    {
        int c, atStart = 1;
        while ((c = fgetc (commandLine)) != EOF)
        {
            if (atStart)
                fputs ("argument ", record);
            atStart = c == '\0';
            fputc (atStart ? '\n' : c, record);
        }
        fclose (commandLine);
    }

    fclose (record);
    rename (path, finalPath);

    const char* delay = getenv ("QUORVEL_CHILD_PROBE_DELAY_MS");
    if (delay != NULL)
    {
        const long ms = atol (delay);
        struct timespec pause = { ms / 1000, (ms % 1000) * 1000000L };
        while (nanosleep (&pause, &pause) != 0) {}
    }
}
