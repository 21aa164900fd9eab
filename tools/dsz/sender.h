// Running sz between the caller's connection and pipes of our own.
#pragma once

#include <string>
#include <vector>

namespace dsz {

struct SenderRun {
  bool started = false;
  int wait_status = 0;
  std::string report;          // sz's standard error
  bool stalled = false;        // ended by us: nothing moved for the stall time
  bool hung_up = false;        // ended by us: the caller's line dropped, or SIGHUP/SIGTERM
  // Xmodem: ended by us after sz had sent its end of transmission, which it sends only once the
  // receiver has acknowledged every block.
  bool xmodem_ended_after_eot = false;
};

// Starts sz with `arguments`, its standard input and output on pipes that this program relays to
// and from its own (the caller's connection, put in raw mode while it runs when it is a terminal),
// its standard error read as the report. sz is ended when nothing has moved either way for
// `stall_seconds`, at once on a hang-up signal, and a moment after the caller's line has ended.
// With `xmodem`, a send whose end of transmission has gone out is ended once nothing has moved for
// a few seconds: a receiver on a terminal may throw its own last acknowledgement away as it ends,
// and sz would wait for it for ever.
SenderRun RunSender(const std::string& sender, const std::vector<std::string>& arguments,
                    int stall_seconds, bool xmodem);

}  // namespace dsz
