#pragma once
// The whole runtime kit.
#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/share.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_rt/tool.hpp"
#include "mavu_rt/watch.hpp"
