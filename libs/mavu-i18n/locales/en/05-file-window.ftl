# Main application: file transfer window and console.

## File transfer window: browsing

fw-open-folder-first = Open a folder first
# $count: items in the folder or selection.
fw-items =
    { $count ->
        [one] { $count } item
       *[other] { $count } items
    }
# $what: a file name or fw-items.
fw-upload-what = Upload { $what }
fw-download-what = Download { $what }
# $count: transfers still running.
fw-unfinished-title =
    { $count ->
        [one] { $count } transfer isn't finished
       *[other] { $count } transfers aren't finished
    }
fw-unfinished-close-body = Closing the window cancels unfinished transfers.
fw-unfinished-back-body = Going back cancels unfinished transfers.
fw-cancel-and-close = Cancel and close
fw-cancel-and-back = Cancel and go back
fw-keep-transferring = Keep transferring
fw-control-tip = Drag files between the two sides to copy them
fw-waiting-approval = Waiting for the other side to accept…
fw-reconnecting = Reconnecting…
# Button that opens the parent folder.
fw-up = Up
# $folder: the destination folder.
fw-download-to = Download to { $folder }
fw-upload-to = Upload to { $folder }
fw-places = Places
fw-new-folder = New folder
fw-loading = Loading…
fw-refresh = Refresh
fw-col-size = Size
fw-col-modified = Modified
# $count: how many entries are shown.
fw-truncated = Showing the first { $count } items
fw-cannot-open = Can't open “{ $name }”
fw-empty-folder = This folder is empty
# Default name of a newly created folder.
fw-new-folder-name = New folder
fw-upload-to-remote = Upload to the remote computer
fw-download-to-local = Download to this computer
fw-cannot-make-folder = Couldn't create the folder: { $error }

## File transfer window: the transfer list

fw-transfers = Transfers
# $count: transfers in progress.
fw-running = { $count } in progress
fw-clear-finished = Clear finished
fw-no-transfers = No transfers yet
fw-folder-name = Folder “{ $name }”
fw-show-in-folder = Show in folder
fw-job-paused = Paused
fw-job-preparing = Preparing…
# $speed: e.g. “4.2 MB/s”; $left: time left, e.g. “2 min 5 s”.
fw-job-rate-left = { $speed } · { $left } left
fw-job-done = Done
fw-job-average = Average { $speed }
fw-job-failed = Failed
# Durations: $h hours, $m minutes, $s seconds.
fw-dur-hm = { $h } h { $m } min
fw-dur-ms = { $m } min { $s } s
fw-dur-s = { $s } s
fw-cannot-open-error = Can't open { $path }: { $error }

## File transfer window: sample entries for screenshots

fw-demo-report = Quarterly report.pdf
fw-demo-notes = Meeting notes.txt
fw-demo-long-name = A file with a name that is much too long to fit in the list.docx
fw-demo-photos = Holiday photos
fw-demo-project = Project

## Console

# $lines: lines between the view and the newest output.
term-scrolled-up =
    { $lines ->
        [one] { $lines } newer line below
       *[other] { $lines } newer lines below
    }
term-closed = The console was closed
term-starting = Starting the console…
term-exited = The console has ended
# $code: the exit code of the shell.
term-exited-code = The console ended with exit code { $code }
