# Phone and tablet apps.

## Errors from the shared app core

ffi-bad-server = Invalid server address
ffi-bad-device-id = Invalid device ID
ffi-sign-in-first = Sign in first
ffi-not-my-device = This device isn't on your account
ffi-enter-email-password = Enter your email and password
ffi-enter-code = Enter the verification code
ffi-no-approver = None of your other devices is online to approve this
# $provider: the sign-in provider that was asked for.
ffi-unknown-provider = Unknown sign-in provider: { $provider }
ffi-oauth-gone = The sign-in was interrupted, start again
ffi-feedback-empty = Write your feedback first
# $max: the most characters allowed.
ffi-feedback-too-long = Feedback can be at most { $max } characters

## Session screen

phone-hide-keyboard = Hide keyboard
phone-photos = Photos
phone-share = Share

## Device list

phone-dev-connected = Connected
phone-dev-empty-title = No devices yet
phone-dev-empty-note = Install { brand } on a computer and sign in with the same account to see it here.
phone-dev-connect-by-id = Connect by ID

## What this phone is using on a device

# $device: the computer.
phone-use-title = In use on “{ $device }”
phone-use-remote = Remote control
phone-use-ports = Port forwarding
phone-use-end = End
phone-use-end-all = End all
phone-use-note = Ending a connection here also closes it on the computer.
# $count: connections in use.
phone-use-menu = In use ({ $count })
# $name: what is in use, e.g. “Port forwarding”.
phone-use-end-confirm = End { $name }?
phone-use-end-body = { $name } on “{ $device }” will end.
phone-use-end-all-confirm = End all connections?
phone-use-end-all-body = All connections to “{ $device }” ({ $count }) will end.
# Goes between the items of a list.
phone-use-sep = { ", " }

## Touch and mouse modes

phone-mode-touch-note = Touch mode: tap where you want to click
phone-mode-mouse-note = Mouse mode: move the pointer as on a touchpad
phone-mode-to-touch = Switch to touch mode
phone-mode-to-mouse = Switch to mouse mode
