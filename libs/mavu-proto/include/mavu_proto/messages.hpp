#pragma once
// Every peer message family.
#include "mavu_proto/auth.hpp"
#include "mavu_proto/console.hpp"
#include "mavu_proto/manage.hpp"
#include "mavu_proto/ports.hpp"
#include "mavu_proto/quality.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/text.hpp"
#include "mavu_proto/usb.hpp"
