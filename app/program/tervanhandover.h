// tervanhandover.h - hand-over in place: a new program image takes every port, game server and chat link of this one.
#pragma once

// At start-up, before the ports open: prepares the hand-over request (a signal on POSIX) and, when
// an earlier image of this process handed over, takes over its listening sockets, game servers and
// chat links (g_listener is set then). A state that cannot be read is refused whole: logged as an
// error, its sockets closed, and the program starts as usual (g_listener stays null).
void TakeOverFromPreviousProgram();

// At the end of a pass of the loop: when a hand-over was asked for, writes the relay's state and
// runs the program file again in this process with it. Returns only when that could not be done
// (logged as an error); the program then goes on as before.
void HandOverIfRequested();
