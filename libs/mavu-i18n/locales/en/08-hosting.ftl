# Main application: lock password, connection log, this computer as a host, updates.

## Lock password
## A password that protects the app's settings on this computer.

lock-wrong-password = Wrong lock password
lock-current-wrong = The current lock password is wrong
lock-save-failed = Couldn't save the lock password
lock-locked = { brand } is locked
lock-password = Lock password
lock-unlock = Unlock
# $seconds: until the next try is allowed.
lock-wait =
    { $seconds ->
        [one] Too many tries, wait { $seconds } second
       *[other] Too many tries, wait { $seconds } seconds
    }
lock-forgot = Forgot the password?
lock-title-set = Set a lock password
lock-title-change = Change the lock password
lock-title-disable = Turn off the lock password
lock-title-forgot = Forgot the lock password
# $min: the least number of characters.
lock-hint-new = New password (at least { $min } characters)
lock-hint-repeat = Repeat the new password
lock-hint-current = Current password
lock-hint-new-password = At least { $min } characters
lock-set-caption = A lock password stops others from opening { brand } and changing its settings on this computer.
lock-forgot-body = The lock password can't be recovered. To reset it, sign out of your account on this computer.
lock-sign-out-body = Signing out removes the lock password and takes this computer off your account. You can sign in again afterwards.
lock-ok = OK
lock-reset-sign-out = Sign out and reset
lock-too-short = The lock password must be at least { $min } characters
lock-on = Lock password is on
lock-turn-off = Turn off
lock-change = Change
lock-set = Set
lock-notify-connections = Notify me of connections while locked
lock-security-note = The lock password protects this app's settings. It doesn't replace the connection password.

## Connection log

log-not-me-own = If this wasn't you, change your account password and remove devices you don't recognize.
# $peer: the device in question.
log-not-me-removed = “{ $peer }” was removed from your account
log-not-me-disconnected = “{ $peer }” was disconnected
# $via: how it was allowed, e.g. “Temporary password”.
log-other-account-via = Another account · { $via }
log-not-me = This wasn't me
log-title = Connection log
log-show-all = Show all
log-load-more = Load more
log-demo-office = Office PC
log-remove-title = Remove “{ $peer }” from your account?
log-remove-body = It will be signed out and can't use your account until it signs in again.
# $host: the device it is connected to.
log-disconnect-title = Disconnect “{ $peer }”?
log-disconnect-body-fixed = It can still connect to “{ $host }” with the fixed password. Change that password to keep it out.
log-disconnect-body = Its connection to “{ $host }” ends now.
log-empty = No connections yet
log-other-account = Another account
log-ending = Ending…
log-ongoing = Ongoing
# Date and time of a log entry. $month: 1 to 12; $day: day of the month; $time: e.g. 14:05.
log-when =
    { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] May
        [6] Jun
        [7] Jul
        [8] Aug
        [9] Sep
        [10] Oct
        [11] Nov
       *[12] Dec
    } { $day }, { $time }
# The same with the year, for entries of earlier years.
log-when-year =
    { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] May
        [6] Jun
        [7] Jul
        [8] Aug
        [9] Sep
        [10] Oct
        [11] Nov
       *[12] Dec
    } { $day }, { $year }, { $time }
log-duration-under-minute = Less than a minute
log-duration-minutes = { $minutes } min
log-duration-hours = { $hours } h
log-duration-hours-minutes = { $hours } h { $minutes } min

## This computer as a host: status

hp-off = Remote access is off
hp-controlled-by = Controlled by “{ $peer }”
hp-viewed-by = Viewed by “{ $peer }”
# $count: open connections to this computer.
hp-connections =
    { $count ->
        [one] { $count } connection
       *[other] { $count } connections
    }
hp-no-server = Can't reach the server
hp-update-required = Update required
hp-ready = Ready for connections
# $name: the file; $place: place-desktop or place-downloads.
hp-file-received = Received “{ $name }” in { $place }
hp-no-response = The background service isn't responding
hp-fixed-saved = Fixed password saved
hp-fixed-cleared = Fixed password removed
hp-no-agent = The background service isn't running
hp-on-connecting = Turning on…
hp-turned-off = Remote access was turned off

## This computer as a host: macOS permissions

hp-perm-screen = Screen Recording
hp-perm-accessibility = Accessibility
hp-perm-missing = Not allowed yet
hp-perm-ok = Allowed
hp-open-settings = Open System Settings
hp-perm-screen-add = If { brand } isn't in the list, click “+” and add it.

## This computer as a host: not connected to the server

hp-connecting = Connecting to the server…
hp-why-network = Check that this computer is online
hp-why-server = The server may be briefly unavailable
hp-why-proxy = A proxy or firewall may be blocking the connection
hp-why-update = This version may be too old, update { brand }
hp-retrying = Retrying…
hp-turn-on = Turn on

## Updates

# Sample release notes for screenshots.
upd-demo-notes = Faster connections and bug fixes.
# $percent: 0 to 100.
upd-downloading = Downloading… { $percent }%
upd-installing = Installing the update…
upd-installing-tip = { brand } restarts by itself when it's done.
upd-failed-restored = The update failed, so the previous version was restored
upd-failed = The update failed
upd-installed = Update installed
upd-reopen = Reopen { brand }
upd-reopen-tip = Reopen to start using the new version
upd-available = Update available
upd-install-title = Install the update?
# $version: the new version.
upd-install-body = Version { $version } is ready to install.
upd-install-closes = Open connections will be closed.
upd-install-restart = Install and restart
upd-new-version = New version { $version }
upd-update = Update
upd-required-title = Update required
upd-later = Later
# Small badge in the title bar.
upd-pill = Update
upd-apply-tip = Click to install the update
upd-service-not-running = The background service isn't running, so the update can't be installed
upd-checking = Checking for updates…
upd-updated-to = Updated to { $version }
upd-update-to = Update to { $version }
upd-check-failed = Couldn't check for updates
upd-up-to-date = { brand } is up to date
upd-check = Check for updates
upd-auto = Install updates automatically
upd-auto-tip = Updates are installed while nobody is connected
upd-failed-error = The update failed: { $error }
upd-no-confirmation = The update didn't report back that it finished
upd-windows-by-service = On Windows, the background service installs updates
