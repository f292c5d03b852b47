#ifndef VELTRIS_VLTMESSAGES_H
#define VELTRIS_VLTMESSAGES_H

// Messages of the native runs to the user, as R messages.

// Sends `text` as an R message (base::message), on R's thread while no
// worker runs: a handler may muffle it, or raise an error.
void vltMessage(const char* text);

#endif
