# Texts sent by the host and shown on the controller; console; port forwarding
# checked on the host; screen capture and virtual displays.

## Sent by the host, shown on the controller

host-ended = The remote computer ended the connection
# $device: the device whose user ended it.
host-ended-by-device = Disconnected by “{ $device }”
host-no-video = The remote computer couldn't start video encoding, connect again
host-no-user = No user is signed in on the remote computer
# $kind: the kind of connection, e.g. “Console”.
host-kind-unsupported = The remote computer doesn't support { $kind }
host-view-only-refused = Not available in view-only mode
host-view-only-forced = The remote computer only allows viewing
host-control-denied = The remote side declined the request to control or did not respond
host-switched-to-view = The remote side switched to view only
host-switched-to-control = The remote side let you take control
host-mac-no-gamepad = Game controllers aren't supported on a Mac host yet
host-no-gamepad-driver = The game controller driver isn't installed on the remote computer
host-mac-no-privacy = The privacy screen isn't supported on a Mac host yet
host-vd-no-driver-installed = The virtual display driver isn't installed on the remote computer
host-vd-no-driver = No virtual display driver is available on the remote computer
host-vd-unsupported-system = This computer's system doesn't support virtual displays
host-vd-unsupported = Virtual displays aren't supported
host-vd-busy = The virtual display is busy, try again shortly
host-vd-in-use = Another connection is using the virtual display
host-vd-installing = The virtual display driver is being installed, try again shortly
host-mac-screen-permission = The other Mac hasn't allowed screen recording for { brand }. On that Mac: System Settings → Privacy & Security → Screen & System Audio Recording → turn on { brand }.
host-mac-input-permission = The other Mac doesn't accept your keyboard and mouse. On that Mac: System Settings → Privacy & Security → Accessibility → turn on { brand }.

## Privacy screen

# Shown on the host's own screen while the privacy screen is on.
privacy-notice = This computer is being used remotely. The screen is hidden for privacy.
privacy-unsupported = The privacy screen isn't available: { $error }

## Console on the host

console-no-user = No user is signed in on the remote computer, so a console can't be opened
console-cannot-start = Couldn't start the command line
console-cannot-start-pty = Couldn't start the command line (openpty)
console-cannot-start-as-user = Couldn't start the command line as the signed-in user
console-powershell-failed = Couldn't start PowerShell: { $error }

## Port forwarding, checked on the host

ports-port-zero = The port can't be 0
ports-bad-target = Invalid target address
# $host: the host name that was looked up.
ports-host-not-found = The remote computer can't find “{ $host }”
ports-resolve-timeout = The remote computer timed out looking up “{ $host }”
ports-target-not-allowed = This address can't be forwarded
ports-nothing-listening = Nothing is running on port { $port } of the remote computer
# $target: address and port; $error: the system's error.
ports-connect-failed = The remote computer can't connect to { $target }: { $error }
ports-connect-timeout = The remote computer timed out connecting to { $target }

## Screen capture and virtual displays

screen-recording-unavailable = Screen recording permission not granted or unavailable: { $error }
# Name of a virtual display. $number: 1, 2, ...
vd-name = { brand } virtual display { $number }
vd-driver-not-bundled = The virtual display driver isn't included in this installation
vd-driver-declined = Installing the virtual display driver was declined
# $class: the system class that is missing.
vd-mac-unsupported = This Mac's system doesn't support virtual displays (no { $class })
vd-create-failed = Couldn't create the virtual display
vd-bad-resolution = Invalid virtual display resolution
vd-size-refused = The virtual display doesn't accept { $width }×{ $height }
vd-did-not-appear = The virtual display didn't appear
