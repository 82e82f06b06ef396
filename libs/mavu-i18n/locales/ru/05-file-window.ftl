# Main application: file transfer window and console.

## File transfer window: browsing

fw-open-folder-first = Сначала откройте папку
# $count: items in the folder or selection.
fw-items =
    { $count ->
        [one] { $count } элемент
        [few] { $count } элемента
        [many] { $count } элементов
       *[other] { $count } элемента
    }
# $what: a file name or fw-items.
fw-upload-what = Отправить: { $what }
fw-download-what = Скачать: { $what }
# $count: transfers still running.
fw-unfinished-title =
    { $count ->
        [one] { $count } передача не завершена
        [few] { $count } передачи не завершены
        [many] { $count } передач не завершены
       *[other] { $count } передачи не завершены
    }
fw-unfinished-close-body = При закрытии окна незавершённые передачи будут отменены.
fw-unfinished-back-body = При возврате назад незавершённые передачи будут отменены.
fw-cancel-and-close = Отменить и закрыть
fw-cancel-and-back = Отменить и вернуться
fw-keep-transferring = Продолжить передачу
fw-control-tip = Перетаскивайте файлы между двумя сторонами, чтобы скопировать их
fw-waiting-approval = Ожидание подтверждения другой стороной…
fw-reconnecting = Повторное подключение…
# Button that opens the parent folder.
fw-up = Вверх
# $folder: the destination folder.
fw-download-to = Скачать в { $folder }
fw-upload-to = Отправить в { $folder }
fw-places = Расположения
fw-new-folder = Новая папка
fw-loading = Загрузка…
fw-refresh = Обновить
fw-col-size = Размер
fw-col-modified = Изменён
# $count: how many entries are shown.
fw-truncated = Показано первых элементов: { $count }
fw-cannot-open = Не удаётся открыть «{ $name }»
fw-empty-folder = Эта папка пуста
# Default name of a newly created folder.
fw-new-folder-name = Новая папка
fw-upload-to-remote = Отправить на удалённый компьютер
fw-download-to-local = Скачать на этот компьютер
fw-cannot-make-folder = Не удалось создать папку: { $error }

## File transfer window: the transfer list

fw-transfers = Передачи
# $count: transfers in progress.
fw-running = Выполняется: { $count }
fw-clear-finished = Очистить завершённые
fw-no-transfers = Передач пока нет
fw-folder-name = Папка «{ $name }»
fw-show-in-folder = Показать в папке
fw-job-paused = Приостановлено
fw-job-preparing = Подготовка…
# $speed: e.g. “4.2 MB/s”; $left: time left, e.g. “2 min 5 s”.
fw-job-rate-left = { $speed } · осталось { $left }
fw-job-done = Готово
fw-job-average = В среднем { $speed }
fw-job-failed = Ошибка
# Durations: $h hours, $m minutes, $s seconds.
fw-dur-hm = { $h } ч { $m } мин
fw-dur-ms = { $m } мин { $s } с
fw-dur-s = { $s } с
fw-cannot-open-error = Не удаётся открыть { $path }: { $error }

## File transfer window: sample entries for screenshots

fw-demo-report = Квартальный отчёт.pdf
fw-demo-notes = Заметки с совещания.txt
fw-demo-long-name = Файл с названием, которое слишком длинное, чтобы поместиться в списке.docx
fw-demo-photos = Фото из отпуска
fw-demo-project = Проект

## Console

# $lines: lines between the view and the newest output.
term-scrolled-up =
    { $lines ->
        [one] Ниже { $lines } новая строка
        [few] Ниже { $lines } новые строки
        [many] Ниже { $lines } новых строк
       *[other] Ниже { $lines } новой строки
    }
term-closed = Консоль закрыта
term-starting = Запуск консоли…
term-exited = Консоль завершила работу
# $code: the exit code of the shell.
term-exited-code = Консоль завершила работу с кодом { $code }
