# Host prompt (the panel): requests to connect, sign-in requests, the connection window.

## Connection window: what each connected device does

prompt-row-control = Controlling
prompt-row-view = Viewing
prompt-row-files = Transferring files
prompt-row-console = Console
prompt-row-ports = Port forwarding

## A request to connect to this computer

# $name: the device asking.
prompt-request-control = “{ $name }” wants to control this computer
prompt-request-view = “{ $name }” wants to view this computer
prompt-request-files = “{ $name }” wants to transfer files to this computer
prompt-request-console = “{ $name }” wants to open a console on this computer
prompt-request-ports = “{ $name }” wants to forward ports of this computer
# $id: the other device's ID.
prompt-peer-id = Their Device ID { $id }
prompt-view-to-control = They're viewing this computer and ask to take control
# Followed by the short code to compare.
prompt-confirm-code = Check that their screen shows this code:
# $seconds: until the request is declined by itself.
prompt-auto-deny =
    { $seconds ->
        [one] Declines in { $seconds } second
       *[other] Declines in { $seconds } seconds
    }
prompt-accept = Accept

## A new device signing in to this computer's account

prompt-login-title = A new device “{ $name }” is signing in to this computer's account
prompt-login-not-you = If this isn't you, deny it and change your account password
prompt-login-locked = A lock password is set: unlock { brand } to allow it

## Connection window: who is connected

prompt-peer-yours = One of your devices
prompt-peer-temporary = Device ID { $id } · temporary password
prompt-peer-fixed = Device ID { $id } · fixed password
prompt-peer-accepted = Device ID { $id } · accepted on this computer
prompt-peer-other = Device ID { $id }
prompt-allow-control = Allow control
prompt-allow-control-tip = Lets them use this computer's keyboard and mouse
prompt-view-only-tip = They can see the screen but can't control it
prompt-disconnect-all = Disconnect all
# $name: the USB device in use.
prompt-row-usb = USB device “{ $name }”
# $count: requests waiting behind this one.
prompt-more-requests =
    { $count ->
        [one] { $count } more request
       *[other] { $count } more requests
    }
