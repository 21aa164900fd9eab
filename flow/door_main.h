// The door's start-up, main loop and closing sequence.
#pragma once

// The door's start-up and main body; returns only through the exit chain.
void DoorMain();
