# Main application: remote session window (toolbar, menus, transfer list, connection panel).

## Notices during a session

# $name: a folder's name.
sess-folder-name = { $name } (папка)
sess-control-requested = Запрошено управление…
sess-waiting-confirm = Ожидание подтверждения другой стороной…
sess-control-granted = Теперь вы управляете компьютером
sess-privacy-on = Экран конфиденциальности включён: люди у удалённого компьютера видят тёмный экран
sess-virtual-display-error = Проблема с виртуальным дисплеем: { $error }
# $reason: why the account connection didn't work.
sess-account-fallback = Не удалось подключиться через ваш аккаунт ({ $reason }), подключаемся с паролем
sess-quality-lowered = Качество изображения снижено из-за медленной сети
sess-quality-recovering = Сеть стала лучше, повышаем качество изображения…
sess-network-poor-notice = Сеть работает плохо, изображение может запаздывать
sess-pick-folder-title = Выберите папку для отправки
sess-pick-files-title = Выберите файлы для отправки
sess-host-updating = Удалённый компьютер обновляет { brand }…
sess-reconnecting-network = Сеть изменилась, повторное подключение…

## Sample entries for screenshots

sess-demo-file-report = Квартальный отчёт.pdf
sess-demo-folder = Файлы проекта
sess-demo-no-answer = Другая сторона не ответила
sess-demo-photos = Фото из отпуска
sess-demo-long-name = Файл с названием, которое слишком длинное для этого списка.mov
sess-demo-recording = Запись экрана.mov

## Statistics overlay
## Numbers arrive already formatted; ms = milliseconds.

sess-stats-latency = Задержка { $p50 } мс · p95 { $p95 } мс
# $decode: decoding time; $lost: lost frames; $fixed: frames repaired.
sess-stats-decode = Декодирование { $decode } мс · потеряно { $lost } · восстановлено { $fixed }
# $size: e.g. 1920×1080; $native: the remote screen's own size.
sess-stats-picture = Изображение { $size }
sess-stats-picture-native = Изображение { $size } (исходное { $native })
sess-stats-host = Захват { $capture } мс · кодирование { $encode } мс · { $fps } кадр/с
# $mbps: bitrate limit; $qp: quantizer; $shown: frames shown per second.
sess-stats-cap = Лимит { $mbps } Мбит/с · QP { $qp } · показано { $shown } кадр/с
sess-stats-audio = Аудиобуфер { $buffer } мс · скрыто { $concealed } · опустошений { $underruns }
sess-confirm-code-hint = Убедитесь, что на другом экране показан тот же код

## Toolbar

sess-fullscreen = Во весь экран
sess-fullscreen-exit = Выйти из полноэкранного режима
sess-screen = Экран
# $n: the screen's number.
sess-screen-n = Экран { $n }
sess-quality = Качество
sess-keys = Клавиши
sess-files = Файлы
sess-sound = Звук
sess-display-tip = Дисплей { $n } · { $size }
sess-sound-on = Звук включён
sess-sound-off = Звук выключен
sess-remote-sound-on = Звук удалённого компьютера включён
sess-remote-sound-off = Звук удалённого компьютера выключен
sess-end-tip = Завершить подключение
sess-fold-toolbar = Скрыть панель инструментов
sess-show-toolbar = Показать панель инструментов
sess-reconnecting = Повторное подключение…
sess-reconnecting-tag = Переподключение
sess-privacy = Экран конфиденциальности
sess-waiting-approval = Ожидание подтверждения…
sess-resume-control = Взять управление
sess-old-host-no-switch = Версия удалённого компьютера не умеет переключаться между просмотром и управлением
sess-resume-tip-account = Снова взять управление этим устройством
sess-resume-tip = Попросить другую сторону разрешить управление

## Screen menu

sess-display-n = Дисплей { $n }
sess-display-n-primary = Дисплей { $n } (основной)
sess-display-all = Все дисплеи
sess-add-virtual = Добавить виртуальный дисплей
sess-virtual-unsupported = Удалённый компьютер не поддерживает виртуальные дисплеи
sess-add-virtual-tip = Добавляет на удалённом компьютере экран, который видите только вы
# $count: virtual displays there are.
sess-remove-virtual =
    { $count ->
        [1] Удалить виртуальный дисплей
       *[other] Удалить все виртуальные дисплеи
    }
sess-privacy-tip = Затемняет удалённый экран и блокирует его клавиатуру и мышь, чтобы люди рядом с ним не могли подсматривать или вмешиваться

## Keys menu

sess-send-cad = Отправить Ctrl+Alt+Del
sess-ime = Способ ввода
sess-ime-local-tip = Вводить текст способом ввода этого устройства
sess-ctrl-as-cmd = Ctrl как ⌘ Command
sess-ctrl-as-cmd-tip = Ctrl на этой клавиатуре работает как ⌘ Command на удалённом Mac
sess-ime-remote = Удалённый способ ввода
sess-ime-remote-tip = Вводить текст способом ввода удалённого компьютера
sess-view-only-tip-account = Вы только просматриваете. Взять управление можно в любой момент.
sess-view-only-tip = Вы только просматриваете. Попросите другую сторону разрешить управление.
sess-allow-shortcuts = Передавать системные сочетания клавиш
sess-allow-shortcuts-tip = Сочетания вроде Alt+Tab передаются удалённому компьютеру, а не этому

## Files menu and transfer list

sess-send-files = Отправить файлы…
sess-send-files-tip = Скопировать файлы на удалённый компьютер
sess-send-folder = Отправить папку…
sess-file-window = Окно передачи файлов
sess-file-window-tip = Просматривайте файлы обоих компьютеров и копируйте их между ними
# $count: transfers in progress.
sess-running-count =
    { $count ->
        [one] Выполняется { $count } передача
        [few] Выполняются { $count } передачи
        [many] Выполняется { $count } передач
       *[other] Выполняется { $count } передачи
    }
# $count: transfers that failed.
sess-failed-count =
    { $count ->
        [one] { $count } передача не удалась
        [few] { $count } передачи не удались
        [many] { $count } передач не удались
       *[other] { $count } передачи не удались
    }
sess-transfers = Передачи
sess-open-folder = Открыть папку
sess-clear-finished = Очистить завершённые

## Quality menu

sess-health-good = Хорошее подключение
sess-health-fair = Среднее подключение
sess-health-poor = Плохое подключение
sess-preset-recommended = Рекомендуется
# $res: a resolution such as 1080p; $fps: frames per second.
sess-res-fps = { $res } · { $fps } кадр/с
sess-original-res = Исходное разрешение
sess-quality-game = Игровой режим
sess-steady-wifi = Стабильный Wi-Fi
sess-boost-check = Проверяем, можно ли это включить…
# $height: picture height in pixels, e.g. 1080.
sess-res-max = До { $height }p
sess-resolution = Разрешение
sess-frame-rate = Частота кадров
sess-bitrate-cap = Лимит битрейта
sess-fps-value = { $fps } кадр/с

## Transfer entries

sess-paused-network = Приостановлено, ожидание сети
sess-preparing = Подготовка…
# $time: e.g. “2 min 5 s”.
sess-time-left = Осталось { $time }
# $size: e.g. “12 MB”; $folder: where it went.
sess-sent-to = Отправлено { $size } в { $folder }
sess-downloaded = Скачано { $size }
sess-failed = Ошибка
# Durations: $h hours, $m minutes, $s seconds.
sess-dur-hm = { $h } ч { $m } мин
sess-dur-ms = { $m } мин { $s } с
sess-dur-s = { $s } с

## Connection panel

sess-path-proxy = Через локальный прокси
sess-path-lan = Напрямую по локальной сети
sess-path-ipv6 = Напрямую по IPv6
sess-path-punched = Напрямую через роутеры
sess-path-relay = Через сервер-ретранслятор
sess-link-tip = Как это устройство связывается с удалённым компьютером
# $path: one of the sess-path- texts; $note: more detail.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = Разрешение автоматически снижено, чтобы изображение оставалось плавным
sess-auto-720 = Автоматически (до 720p)
sess-row-latency = Задержка
sess-row-bitrate = Битрейт
sess-row-addr = Адрес
sess-row-connected = Длительность подключения
sess-row-latency-p95 = Задержка (p95)
sess-row-decode = Декодирование
sess-row-remote-screen = Удалённый экран
sess-row-capture-encode = Захват / кодирование
sess-row-send-fps = Отправлено кадров
sess-row-qp = Квантователь (QP)
sess-row-loss = Потеря пакетов
sess-row-audio-buffer = Аудиобуфер
sess-row-audio-fix = Восстановлено аудио
sess-less = Меньше
sess-more = Больше
sess-show-stats = Показать статистику
sess-show-stats-tip = Показывать на экране технические сведения о подключении
