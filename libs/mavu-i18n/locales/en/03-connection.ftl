# Network path of a connection, connecting through the server, signing in to the
# remote device, connecting and a running session on the controller, errors in
# plain words, port forwarding on the controller, refusal by the server at sign-on.

## Network path of a connection
## Shown in the connection details; "P2P" means a direct peer-to-peer path.

route-lan = LAN direct
route-lan-proxy = LAN direct (via local proxy)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, via local proxy)
route-punched = P2P (punched)
route-punched-proxy = P2P (punched, via local proxy)
route-relay = Relay
route-relay-proxy = Relay (via local proxy)

## Relay sites

relay-site-cn-sh = Shanghai, China

## Connecting through the server

signal-lost = Lost the connection to the server
signal-cannot-connect = Can't connect to the server
signal-version-mismatch = This version of { brand } is too old, update it
signal-update-required = This version of { brand } is no longer supported. Update it to keep connecting.
signal-identity-refused = The server didn't accept this device's identity
# $message: the server's reason.
signal-refused = The server refused the connection: { $message }
peer-no-response = The remote device isn't responding
peer-no-reply = The remote device didn't answer in time
connect-unknown-device = There's no device with this ID
connect-offline = The device is offline
connect-rejected = The device rejected the connection
connect-rate-limited = Too many connection attempts, try again later
connect-self = This is this device's own ID
connect-key-changed = The remote device's identity has changed. Connect only if you know why.

## Refusal by the server at sign-on

account-reject-bad-cert = The server didn't accept this device's certificate
account-reject-clock = This device's time is wrong, correct the system time
account-reject-expired = Your sign-in has expired, sign in again
account-reject-wrong-account = This device belongs to a different account
account-reject-not-bound = This device isn't linked to an account
account-reject-disabled = This account has been disabled

## Signing in to the remote device

auth-resume-expired = The session has expired, connect again
auth-approval-denied = The remote side declined the connection or did not respond
auth-password-wrong = Wrong password
auth-refused = The remote device refused the connection
# $kind: the kind of connection, e.g. “Port forwarding”.
auth-peer-too-old-for = The remote device needs a newer version of { brand } for { $kind }
auth-password-needed = Enter the remote device's password
# $seconds: how long to wait.
auth-too-many-tries = Too many attempts, try again in { $seconds ->
        [one] { $seconds } second
       *[other] { $seconds } seconds
    }
auth-no-password = The remote device has no password set
auth-peer-identity-failed = Couldn't verify the remote device's identity

## Connecting, on the controller

status-connecting = Connecting…
status-connecting-server = Connecting to the server…
status-finding-device = Looking for the device…
# $name: the remote device's name.
status-connecting-to = Connecting to “{ $name }”…
status-waiting-approval = Waiting for the other side to accept…
status-checking-password = Checking the password…
status-checking-account = Checking the account…
status-waiting-picture = Waiting for the picture…

## A running session, on the controller

session-disconnected = Disconnected
session-control-closed = The connection was closed
session-drops-at-once = The connection drops as soon as it starts. Check the network or firewall.
session-host-updating = The remote computer is updating { brand } and will be back shortly
session-no-decoder = This device can't decode the remote computer's video
session-undecodable = The video from the remote computer can't be decoded
session-no-picture = No picture is arriving from the remote computer
session-picture-dropping = The picture is losing frames, the network is too slow
session-picture-other-way = The picture isn't getting through, trying another way
session-picture-dropped = The picture stopped arriving
session-privacy-old-host = The remote computer's version doesn't support the privacy screen
controller-ended = The connection was ended
connection-lost = The connection was lost

## Errors in plain words

error-generic = Something went wrong
error-retry = Something went wrong, try again
error-permission = Permission denied
error-not-found = Not found
error-disk-full = The disk is full
error-exists = It already exists
error-timeout = It took too long
error-peer-offline = The other device is offline
error-unreachable = Can't reach the other device
error-refused = The connection was refused

## Port forwarding, on the controller

# $port: a port on this computer.
ports-local-in-use = Port { $port } is already in use on this computer
ports-local-denied = Not allowed to use port { $port } on this computer
ports-local-failed = Couldn't open port { $port } on this computer: { $error }
ports-host-no-response = The remote computer isn't responding
ports-host-closed = The remote computer closed the forwarding
ports-closed = The forwarding was closed
ports-link-timeout = The forwarded connection timed out
ports-unsupported = The remote computer doesn't support port forwarding
