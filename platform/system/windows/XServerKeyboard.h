#pragma once
// What only an X server can say of its keyboard, asked on Qt's own connection to it.
// Elsewhere (Wayland, no display) there is no X server: each call does nothing.
#include <cstdint>
#include <optional>
#include <set>

// A held key then arrives as presses alone and one release at its end, instead of a
// release and a press for every repeat that Qt must pair up as they come in.
void AskForDetectableAutoRepeat();

// The keycodes the server has down now; nullopt where there is no X server to ask.
std::optional<std::set<std::uint32_t>> KeycodesDownOnTheXServer();
