# Account service errors, sign-in through the web browser, connection history.

# The product name. Used inside many other messages.
brand = Mavu Remote

## Account service errors
## Shown when signing in, signing up or managing the account fails.

account-invalid-credentials = Incorrect email or password
account-email-not-confirmed = Your email hasn't been verified yet
account-user-exists = This email is already registered
account-weak-password = The password is too short: use at least 6 characters
account-bad-code = The verification code is incorrect or has expired
account-rate-limited = Too many attempts, try again later
account-session-expired = Your sign-in has expired, sign in again
account-clock = This device's time is wrong, correct the system time
# $error: the network error, in the system's words.
account-network = Can't reach the account service: { $error }
# $detail: the message the service returned.
account-service-error = The account service returned an error: { $detail }
account-no-session = You're not signed in, sign in first
account-bad-user-id = Invalid user ID
account-unknown-result = The account service returned an unexpected result
# $error: why the reply could not be read.
account-bad-data = The account service sent a reply that couldn't be read: { $error }
account-name-length = The name is empty or too long
account-bad-request-id = Invalid request ID
account-request-expired = This sign-in request has expired
# $status: the status code the service answered with.
account-presence-failed = Couldn't update this device's online status ({ $status })
account-login-denied = The sign-in was denied
# $error: why sending failed.
account-code-send-failed = Couldn't send the verification code: { $error }

## Sign-in through the web browser (Google, Apple and other providers)

oauth-cancelled = Sign-in was cancelled
oauth-timeout = Sign-in took too long, try again
oauth-denied = Sign-in was denied
# $provider: the sign-in provider, e.g. Google.
oauth-not-enabled = Signing in with { $provider } isn't available
oauth-state-mismatch = The sign-in response didn't match this request, try again
# $error: why the app couldn't wait for the browser.
oauth-cannot-listen = Couldn't prepare to receive the sign-in from the browser: { $error }
oauth-wait-error = Something went wrong while waiting for the browser: { $error }
oauth-no-result = The browser didn't return a sign-in result
oauth-signup-disabled = New accounts can't be created this way at the moment
oauth-no-email = The provider didn't share an email address
# $detail: the provider's explanation.
oauth-failed = Sign-in failed: { $detail }
oauth-incomplete = The sign-in wasn't completed
oauth-expired = The sign-in link has expired, start again
oauth-cannot-open-browser = Couldn't open the web browser: { $error }
# Web page shown in the browser once the sign-in is done.
oauth-page-done-title = You're signed in
oauth-page-done = You're signed in to { brand }. You can close this page and go back to the app.
# Web page shown in the browser when the sign-in failed.
oauth-page-failed-title = Sign-in failed
oauth-page-failed = Signing in to { brand } didn't work. Close this page and try again in the app.

## Connection history
## One entry per connection: who connected, to which device, how.

# Stands in for a device that is no longer on the account.
connlog-gone = Removed device
connlog-kind-control = Remote control
connlog-kind-view = Screen viewing
connlog-kind-files = File transfer
connlog-kind-console = Console
connlog-kind-ports = Port forwarding
# $peer: the device that connected; $host: the device it connected to.
connlog-activity-control = { $peer } controlled { $host }
connlog-activity-view = { $peer } viewed the screen of { $host }
connlog-activity-files = { $peer } transferred files with { $host }
connlog-activity-console = { $peer } opened a console on { $host }
connlog-activity-ports = { $peer } forwarded ports of { $host }
# How the connection was allowed.
connlog-via-account = Same account
connlog-via-temporary = Temporary password
connlog-via-fixed = Fixed password
connlog-via-approval = Accepted on the device
connlog-via-resume = Resumed connection
