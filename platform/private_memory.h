// A run that holds a secret (the SIM's PIN) keeps its memory to itself: no
// core file, no crash dump and no reader of its memory but the
// administrator.
#pragma once

// From here on the process leaves no core file, and no other process of
// the same user may read its memory or its open files' list.
void KeepMemoryPrivate();
