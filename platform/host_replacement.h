// Shared inside the platform layer: the replacement for the host's resident interface, installed
// as a resident host would install itself (platform/host_protocol.h): the signature in the vector
// of 79h, its services behind 7Eh, hooks in 10h and 16h and the data block. The video hook draws
// every operation on the caller's screen and passes it on to the BIOS, which draws only the local
// screen; the keyboard hook gives the caller's keys first.
#pragma once

namespace platform {

void InstallHostReplacement();
bool HostReplacementInstalled();
// Forgets the replacement (for the console's test fixture).
void ResetHostReplacement();

}  // namespace platform
