// The local status line on row 25.
#pragma once

void DrawStatusLine();
void ClearStatusLine();
