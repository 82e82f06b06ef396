# Texts sent by the host and shown on the controller; console; port forwarding
# checked on the host; screen capture and virtual displays.

## Sent by the host, shown on the controller

host-ended = Удалённый компьютер завершил подключение
# $device: the device whose user ended it.
host-ended-by-device = Отключено устройством «{ $device }»
host-no-video = Удалённому компьютеру не удалось запустить кодирование видео, подключитесь снова
host-no-user = На удалённом компьютере не выполнен вход ни одним пользователем
# $kind: the kind of connection, e.g. “Console”.
host-kind-unsupported = Удалённый компьютер не поддерживает функцию «{ $kind }»
host-view-only-refused = Недоступно в режиме только просмотра
host-view-only-forced = Удалённый компьютер разрешает только просмотр
host-control-denied = Удалённая сторона отклонила запрос на управление или не ответила
host-switched-to-view = Удалённая сторона переключила подключение в режим только просмотра
host-switched-to-control = Удалённая сторона разрешила вам управление
host-mac-no-gamepad = Игровые контроллеры пока не поддерживаются, если удалённый компьютер — Mac
host-no-gamepad-driver = На удалённом компьютере не установлен драйвер игровых контроллеров
host-mac-no-privacy = Экран конфиденциальности пока не поддерживается, если удалённый компьютер — Mac
host-vd-no-driver-installed = На удалённом компьютере не установлен драйвер виртуального дисплея
host-vd-no-driver = На удалённом компьютере нет доступного драйвера виртуального дисплея
host-vd-unsupported-system = Система этого компьютера не поддерживает виртуальные дисплеи
host-vd-unsupported = Виртуальные дисплеи не поддерживаются
host-vd-busy = Виртуальный дисплей занят, повторите попытку чуть позже
host-vd-in-use = Виртуальный дисплей использует другое подключение
host-vd-installing = Устанавливается драйвер виртуального дисплея, повторите попытку чуть позже
host-mac-screen-permission = Другой Mac не разрешил { brand } запись экрана. На том Mac: Системные настройки → Конфиденциальность и безопасность → Запись экрана и системного аудио → включите { brand }.
host-mac-input-permission = Другой Mac не принимает ваши клавиатуру и мышь. На том Mac: Системные настройки → Конфиденциальность и безопасность → Универсальный доступ → включите { brand }.

## Privacy screen

# Shown on the host's own screen while the privacy screen is on.
privacy-notice = Этот компьютер используется удалённо. Экран скрыт в целях конфиденциальности.
privacy-unsupported = Экран конфиденциальности недоступен: { $error }

## Console on the host

console-no-user = На удалённом компьютере не выполнен вход ни одним пользователем, поэтому открыть консоль нельзя
console-cannot-start = Не удалось запустить командную строку
console-cannot-start-pty = Не удалось запустить командную строку (openpty)
console-cannot-start-as-user = Не удалось запустить командную строку от имени вошедшего пользователя
console-powershell-failed = Не удалось запустить PowerShell: { $error }

## Port forwarding, checked on the host

ports-port-zero = Порт не может быть равен 0
ports-bad-target = Недопустимый целевой адрес
# $host: the host name that was looked up.
ports-host-not-found = Удалённый компьютер не может найти «{ $host }»
ports-resolve-timeout = Удалённый компьютер не успел найти «{ $host }»: время ожидания истекло
ports-target-not-allowed = Этот адрес нельзя пробросить
ports-nothing-listening = На порту { $port } удалённого компьютера ничего не запущено
# $target: address and port; $error: the system's error.
ports-connect-failed = Удалённый компьютер не может подключиться к { $target }: { $error }
ports-connect-timeout = Истекло время ожидания подключения удалённого компьютера к { $target }

## Screen capture and virtual displays

screen-recording-unavailable = Разрешение на запись экрана не выдано или запись недоступна: { $error }
# Name of a virtual display. $number: 1, 2, ...
vd-name = Виртуальный дисплей { brand } { $number }
vd-driver-not-bundled = Драйвер виртуального дисплея не входит в эту установку
vd-driver-declined = Установка драйвера виртуального дисплея отклонена
# $class: the system class that is missing.
vd-mac-unsupported = Система этого Mac не поддерживает виртуальные дисплеи (нет { $class })
vd-create-failed = Не удалось создать виртуальный дисплей
vd-bad-resolution = Недопустимое разрешение виртуального дисплея
vd-size-refused = Виртуальный дисплей не поддерживает разрешение { $width }×{ $height }
vd-did-not-appear = Виртуальный дисплей не появился
