// The door's side of the host's resident interface: presence, carrier, the host's data block, the
// exchange of the video and keyboard vectors around local-only work, and the extraction notice.
#pragma once

#include "platform/vectors.h"

struct HostLinkState {
  bool host_present = false;
  bool has_block = false;
  platform::FarPtr host_block;
};

HostLinkState& HostLink();

// Start-up step: the presence test and, when present, the block query.
void HostLinkStartup();
// True when no host is present; otherwise service 2 answering BX = 1.
bool Carrier();
// Exchanges the 10h and 16h vectors with the block's slots at 83 and 107 (when the block's byte 10
// is nonzero).
void SwapScreenHooks();
// Service 12 when the host is present.
void NoticeExtraction();
