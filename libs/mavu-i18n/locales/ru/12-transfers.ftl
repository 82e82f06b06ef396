# File transfer on the host, transfers on the controller.

## File transfer on the host
## Sent by the host to the controller when a file operation fails.

files-not-connected = Нет подключения к удалённому компьютеру
files-old-host = Для этого на удалённом компьютере нужна более новая версия { brand }
files-old-host-mkdir = Чтобы создавать папки, на удалённом компьютере нужна более новая версия { brand }
files-refused-view-only = В режиме только просмотра передавать файлы нельзя
files-refused-receive = Удалённая сторона не принимает файлы
files-refused-browse = Удалённая сторона не разрешает просматривать и скачивать свои файлы
# $path: the path on the host.
files-bad-path = Неподдерживаемый путь: { $path }
files-cannot-open = Не удаётся открыть { $path }
files-not-a-file = Не является файлом: { $path }
files-not-a-folder = Не является папкой: { $path }
files-resume-beyond-end = Позиция возобновления находится за концом файла
files-shrank-while-sending = Файл уменьшился во время отправки
# $name: the name that was refused.
files-bad-name = Недопустимое имя файла: { $name }
files-bad-folder-name = Недопустимое имя папки
files-name-taken = Файл или папка с таким именем уже существует
files-cannot-make-folder = Не удаётся создать папку { $path }
files-folder-missing = Папка не существует: { $path }
files-cannot-create-path = Не удаётся создать { $path }
files-cannot-write = Не удаётся записать в { $path }

## Starting points of the host's file list

files-root-desktop = Рабочий стол
files-root-documents = Документы
files-root-documents-mac = Документы
files-root-downloads = Загрузки
files-root-home = Домашняя папка
files-root-disk = Диск (/)
# $drive: a Windows drive letter, e.g. C:
files-root-local-disk = Локальный диск ({ $drive })

## Transfers on the controller

transfer-cancelled = Отменено
transfer-clipboard = Буфер обмена
# Tags after a transfer's name. $name: the file or folder.
transfer-tag-clipboard = { $name } (буфер обмена)
transfer-tag-download = { $name } (скачивание)
# $name: the folder; $count: files in it.
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } файл
        [few] { $count } файла
        [many] { $count } файлов
       *[other] { $count } файла
    })
transfer-not-resumed = Передачу не удалось возобновить, поэтому она начата заново
transfer-interrupted = Передача прервана
# $max: the most files allowed at once.
transfer-too-many-files = Слишком много файлов: не более { $max } за раз
transfer-empty-folder = Папка пуста
transfer-cannot-open-error = Не удаётся открыть { $path }: { $error }
transfer-old-host-into = Версия удалённого компьютера не умеет принимать файлы в выбранную папку
transfer-old-host-folders = Версия удалённого компьютера не умеет передавать папки
transfer-old-host-download-folder = Версия удалённого компьютера не умеет скачивать папки
transfer-old-host-resume = Версия удалённого компьютера не умеет возобновлять передачи
transfer-changed-while-sending = Файл изменился во время отправки
transfer-not-confirmed = Удалённый компьютер не подтвердил получение файла
# $size: the limit, e.g. “4 GB”.
transfer-folder-too-big = Папка слишком большая (более { $size })
transfer-clipboard-too-big = Скопированные файлы слишком большие (более { $size })
transfer-remote-clipboard-too-big = Файлы, скопированные на удалённом компьютере, слишком большие (более { $size })
transfer-cannot-stage = Не удалось подготовить файлы для вставки: { $error }
transfer-shrank-on-host = Файл на удалённом компьютере уменьшился во время отправки
transfer-cannot-create-file = Не удалось создать файл
transfer-too-much-data = Получено больше данных, чем содержит файл
# $got: how much arrived; $size: the file's size.
transfer-download-interrupted = Скачивание остановилось после { $got } из { $size }
