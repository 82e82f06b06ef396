# File transfer on the host, transfers on the controller.

## File transfer on the host
## Sent by the host to the controller when a file operation fails.

files-not-connected = Not connected to the remote computer
files-old-host = The remote computer needs a newer version of { brand } for this
files-old-host-mkdir = The remote computer needs a newer version of { brand } to create folders
files-refused-view-only = Files can't be transferred in view-only mode
files-refused-receive = The remote side doesn't accept files
files-refused-browse = The remote side doesn't allow browsing and downloading their files
# $path: the path on the host.
files-bad-path = Unsupported path: { $path }
files-cannot-open = Can't open { $path }
files-not-a-file = Not a file: { $path }
files-not-a-folder = Not a folder: { $path }
files-resume-beyond-end = The resume position is past the end of the file
files-shrank-while-sending = The file got smaller while it was being sent
# $name: the name that was refused.
files-bad-name = Invalid file name: { $name }
files-bad-folder-name = Invalid folder name
files-name-taken = A file or folder with this name already exists
files-cannot-make-folder = Can't create folder { $path }
files-folder-missing = The folder doesn't exist: { $path }
files-cannot-create-path = Can't create { $path }
files-cannot-write = Can't write to { $path }

## Starting points of the host's file list

files-root-desktop = Desktop
files-root-documents = Documents
files-root-documents-mac = Documents
files-root-downloads = Downloads
files-root-home = Home
files-root-disk = Disk (/)
# $drive: a Windows drive letter, e.g. C:
files-root-local-disk = Local Disk ({ $drive })

## Transfers on the controller

transfer-cancelled = Cancelled
transfer-clipboard = Clipboard
# Tags after a transfer's name. $name: the file or folder.
transfer-tag-clipboard = { $name } (clipboard)
transfer-tag-download = { $name } (download)
# $name: the folder; $count: files in it.
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } file
       *[other] { $count } files
    })
transfer-not-resumed = The transfer couldn't be resumed, so it started over
transfer-interrupted = The transfer was interrupted
# $max: the most files allowed at once.
transfer-too-many-files = Too many files: at most { $max } at a time
transfer-empty-folder = The folder is empty
transfer-cannot-open-error = Can't open { $path }: { $error }
transfer-old-host-into = The remote computer's version can't receive files into a chosen folder
transfer-old-host-folders = The remote computer's version can't transfer folders
transfer-old-host-download-folder = The remote computer's version can't download folders
transfer-old-host-resume = The remote computer's version can't resume transfers
transfer-changed-while-sending = The file changed while it was being sent
transfer-not-confirmed = The remote computer didn't confirm that the file arrived
# $size: the limit, e.g. “4 GB”.
transfer-folder-too-big = The folder is too big (more than { $size })
transfer-clipboard-too-big = The copied files are too big (more than { $size })
transfer-remote-clipboard-too-big = The files copied on the remote computer are too big (more than { $size })
transfer-cannot-stage = Couldn't get the files ready for pasting: { $error }
transfer-shrank-on-host = The file got smaller on the remote computer while it was being sent
transfer-cannot-create-file = Couldn't create the file
transfer-too-much-data = More data arrived than the file holds
# $got: how much arrived; $size: the file's size.
transfer-download-interrupted = The download stopped after { $got } of { $size }
