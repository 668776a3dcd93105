// The window's controls in one table: the member that holds each, its caption, the group it sits in
// and its place. The layout builds the window from it and the tests read the places from it, so a
// position is written here and nowhere else. The caption is what the performer sees, and so what ties
// a member to the control on the screen. No Qt here: the end-to-end tests, which drive the program
// from outside, read the same table.
#pragma once

#include <string_view>

namespace velmaro::layout {

// Pixels at 96 dpi, relative to the parent's client area.
struct Rect {
  int left, top, width, height;
};

struct Control {
  std::string_view role;     // the window's member that holds the control
  std::string_view caption;  // caption, title or initial text as set ("&" marks the access key); "" for none
  std::string_view parent;   // the role of the group it sits in; "" for the window itself
  Rect rect;                 // as laid out; a label then takes the size of its caption
};

// The window on the screen: where it opens and the size of its client area, which cannot change.
inline constexpr Rect kWindow = {276, 122, 426, 373};

// Groups before the controls they hold; within a group, in the order they are created. One control a
// line, in columns.
// clang-format off
inline constexpr Control kControls[] = {
    // role                 caption                   group               left  top  width height
    {"setupGroup",          "Setup",                  "",                {  0,   0, 425,  65}},
    {"activeCheck",         "&ON Korrin @",           "setupGroup",      { 10,  18,  75,  17}},
    {"outCombo",            "",                       "setupGroup",      { 88,  16, 137,  21}},
    {"midiInLabel",         "MIDI in",                "setupGroup",      {236,  20,  34,  13}},
    {"inCombo",             "",                       "setupGroup",      {272,  16, 137,  21}},
    {"saveDefaultsButton",  "save defaults",          "setupGroup",      {  8,  40, 121,  17}},
    {"outChanSpin",         "",                       "setupGroup",      {184,  40,  41,  22}},
    {"dumpCheck",           "dump MIDI",              "setupGroup",      {276,  42,  81,  17}},
    {"inChanSpin",          "",                       "setupGroup",      {368,  40,  41,  22}},

    {"speedGroup",          "Speed",                  "",                { 16,  88, 185, 201}},
    {"BPMedit",             "150.000",                "speedGroup",      { 16,  24, 103,  35}},
    {"bpmLabel",            "BPM",                    "speedGroup",      {122,  25,  54,  29}},
    {"stepDownButton",      "&-",                     "speedGroup",      { 16,  72,  73,  41}},
    {"stepUpButton",        "&+",                     "speedGroup",      { 96,  72,  73,  41}},
    {"tapButton",           "&TAP me 3 times",        "speedGroup",      { 16, 128, 153,  41}},
    {"followClockCheck",    "calc from MIDI signal",  "speedGroup",      { 24, 176, 129,  17}},

    {"correctionGroup",     "Fine Delay / Skip",      "",                {224,  88, 185, 201}},
    {"pauseButton",         "&PAUSE",                 "correctionGroup", { 16,  16, 153,  41}},
    {"slowDownButton",      "|<",                     "correctionGroup", { 16,  72,  73,  41}},
    {"speedUpButton",       ">|",                     "correctionGroup", { 96,  72,  73,  41}},
    {"correctionTimeLabel", "correct for ... ms",     "correctionGroup", { 15, 118,  76,  13}},
    {"delaySpin",           "",                       "correctionGroup", { 96, 114,  73,  22}},
    {"beatDelayLabel",      "delay for ... beat(s)",  "correctionGroup", { 16, 144,  87,  13}},
    {"halfBeatButton",      "1/2",                    "correctionGroup", { 16, 160,  33,  25}},
    {"oneBeatButton",       "1",                      "correctionGroup", { 56, 160,  33,  25}},
    {"twoBeatsButton",      "2",                      "correctionGroup", { 96, 160,  33,  25}},
    {"measureButton",       "4",                      "correctionGroup", {136, 160,  33,  25}},

    {"consoleMemo",         "",                       "",                {  0, 310, 426,  63}},
};
// clang-format on

// The row of `role`. Evaluated while compiling: a role missing from the table does not compile.
consteval const Control& Row(std::string_view role) {
  for (const Control& c : kControls) {
    if (c.role == role) return c;
  }
  throw "no control of that role in the table";
}

// The control's place in the window's client area, through the group it sits in.
consteval Rect InWindow(std::string_view role) {
  const Control& c = Row(role);
  if (c.parent.empty()) return c.rect;
  const Rect group = InWindow(c.parent);
  return {group.left + c.rect.left, group.top + c.rect.top, c.rect.width, c.rect.height};
}

}  // namespace velmaro::layout
