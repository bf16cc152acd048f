#pragma once
// The whole terminal toolkit.

#include "term/buffer.hpp"
#include "term/decoder.hpp"
#include "term/event.hpp"
#include "term/input.hpp"
#include "term/layout.hpp"
#include "term/render.hpp"
#include "term/terminal.hpp"
#include "term/widgets.hpp"
