#pragma once
// The whole runtime kit.
#include "mavu_base/rt/broadcast.hpp"
#include "mavu_base/rt/common.hpp"
#include "mavu_base/rt/mpsc.hpp"
#include "mavu_base/rt/notify.hpp"
#include "mavu_base/rt/oneshot.hpp"
#include "mavu_base/rt/runtime.hpp"
#include "mavu_base/rt/select.hpp"
#include "mavu_base/rt/task.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_base/rt/tool.hpp"
#include "mavu_base/rt/watch.hpp"
