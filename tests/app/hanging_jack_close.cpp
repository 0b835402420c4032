// Preloaded into a program under test: closing a JACK client never
// returns, as with a server that never lets go of it. Everything else of
// the JACK library is the real one.
#include <unistd.h>

extern "C" {

struct _jack_client;

int jack_client_close(_jack_client* /*client*/) {
  for (;;) pause();
}

}
