# Background service (agent), Windows installer and its setup window.

## Background service
## Reasons the service gives when it can't do what was asked.

agent-no-server = Сервер не настроен
# $error: the network error.
agent-cannot-reach-server = Не удаётся подключиться к серверу: { $error }
agent-session-invalid = Сеанс недействителен или устарел
agent-session-mismatch = Не удалось проверить сеанс
agent-connection-refused = В подключении отказано
agent-held = Отключено владельцем. Подключитесь снова, чтобы продолжить.
agent-same-account-only = Консоль и проброс портов работают только между устройствами одного аккаунта
agent-previous-still-open = Предыдущее подключение ещё не завершено, повторите попытку чуть позже
# macOS permissions; the path through System Settings uses "→" between steps.
agent-mac-needs-screen = Нужно разрешение «Запись экрана»: Системные настройки → Конфиденциальность и безопасность → Запись экрана, включите «{ brand }»
agent-mac-needs-accessibility = Для управления этим Mac нужно разрешение «Универсальный доступ»: Системные настройки → Конфиденциальность и безопасность → Универсальный доступ, включите «{ brand }»
agent-mac-needs-both = Нужны разрешения «Запись экрана» и «Универсальный доступ»: Системные настройки → Конфиденциальность и безопасность, включите «{ brand }»
agent-x-no-display = Нет X-дисплея: для { brand } не задана переменная DISPLAY, поэтому этот экран нельзя показать или управлять им
agent-x-display-unreachable = Не удаётся открыть X-дисплей { $display }, поэтому этот экран нельзя показать или управлять им
agent-x-no-shm = У X-дисплея нет расширения MIT-SHM, поэтому этот экран нельзя показать
agent-x-no-xtest = У X-дисплея нет расширения XTEST, поэтому этим компьютером нельзя управлять
agent-x-no-shm-xtest = У X-дисплея нет расширений MIT-SHM и XTEST, поэтому этот экран нельзя показать или управлять им
agent-busy-sign-in = Этим компьютером сейчас управляют удалённо, поэтому его нельзя привязать к аккаунту. Войдите после того, как другая сторона отключится
agent-busy-switch = Этим компьютером сейчас управляют удалённо, поэтому эту функцию нельзя включить. Включите её после того, как другая сторона отключится
agent-busy-password = Этим компьютером сейчас управляют удалённо, поэтому пароль нельзя задать. Задайте его после того, как другая сторона отключится
agent-busy-login-request = Этим компьютером сейчас управляют удалённо, поэтому запросы на вход здесь обработать нельзя
agent-not-online-yet = Подключение к серверу ещё не установлено, повторите попытку чуть позже
agent-not-signed-in = Этот компьютер не привязан к аккаунту
# $min: the least number of characters.
agent-password-too-short = Пароль должен содержать не менее { $min } символов
agent-password-too-long = Пароль может содержать не более { $max } символов
agent-password-unusable = Пароль может содержать только печатаемые символы: без переводов строки, табуляций и других управляющих символов
agent-update-check-failed = Не удалось проверить наличие обновлений, проверьте подключение к сети
agent-update-not-started = Установка не началась
# Reason shown by the system for keeping the computer awake.
agent-awake-reason = { brand } не даёт компьютеру перейти в режим сна во время удалённого подключения

## Windows installer: messages and dialogs

# $error: what went wrong.
setup-failed = Ошибка установки: { $error }
setup-guard-restored = Последнее обновление было прервано, поэтому восстановлена предыдущая версия
setup-update-unfinished = Предыдущее обновление не было завершено. Запустите установку снова, чтобы завершить его.
# $version: the version now installed.
setup-updated = { brand } обновлён до версии { $version }
# $from: the installed version; $version: the new version; $path: the install folder.
setup-confirm-update =
    Обновить { brand } с версии { $from } до { $version }?
    Папка установки: { $path }
setup-confirm-install =
    Установить { brand } { $version }?
    Папка установки: { $path }
setup-installed = { brand } установлен
setup-confirm-uninstall = Удалить { brand } с этого компьютера?
setup-uninstalled = { brand } удалён с этого компьютера
# Description of the Start menu shortcut.
setup-shortcut-description = Доступ к вашим компьютерам и управление ими откуда угодно

## Windows installer: the setup window

setup-window-title = Установка { brand }
# Subtitles under the window title.
setup-sub-version = Версия { $version }
setup-sub-update = Обновление с { $from } до { $version }
setup-sub-same = Версия { $version } уже установлена
# $installed: the newer version that is already on this computer.
setup-sub-newer = Уже установлена более новая версия ({ $installed })
# Main buttons.
setup-install = Установить
setup-update = Обновить
setup-reinstall = Переустановить
setup-open = Открыть { brand }
# $version: the older version this setup would install.
setup-downgrade = Всё равно установить версию { $version }
# $terms and $privacy are the links setup-legal-terms and setup-legal-privacy.
setup-legal = Устанавливая программу, вы принимаете { $terms } и { $privacy }.
setup-legal-terms = Условия использования
setup-legal-privacy = Политику конфиденциальности
setup-notice-incoming = После установки другие устройства смогут подключаться к этому компьютеру с вашего разрешения.
setup-notice-busy = { brand } сейчас используется. Во время обновления открытые подключения будут закрыты.
setup-notice-components = Программа установки также установит драйверы виртуальных дисплеев и USB-устройств.
setup-progress-install = Установка…
setup-progress-update = Обновление…
# Steps shown while installing.
setup-step-prepare = Подготовка
setup-step-files = Копирование файлов
setup-step-start = Запуск службы
setup-step-components = Установка компонентов
setup-step-finish = Завершение
setup-done-install = { brand } готов к работе
setup-done-update = Обновлено до версии { $version }
setup-done = Готово
setup-close = Закрыть
setup-failed-install = Не удалось выполнить установку
setup-failed-update = Не удалось выполнить обновление
# Why installing failed.
setup-reason-start = Не удалось запустить службу.
setup-reason-files = Некоторые файлы не удалось заменить. Закройте { brand } и повторите попытку.
setup-reason-disk = Недостаточно свободного места на диске.
# $code: the error code.
setup-reason-other = Что-то пошло не так (код { $code }).
# What state the computer was left in.
setup-outcome-restored = Предыдущая версия восстановлена и продолжает работать.
setup-outcome-clean = На этом компьютере ничего не изменено.
setup-retry = Повторить
setup-view-log = Открыть журнал
setup-copy-details = Скопировать сведения
setup-copied = Скопировано

## Windows installer: uninstalling

setup-uninstall-title = Удаление { brand }
setup-uninstall-body = { brand } будет удалён с этого компьютера. Другие устройства больше не смогут к нему подключаться.
setup-uninstall-purge = Также удалить настройки и журналы
setup-uninstall = Удалить
setup-cancel = Отмена
setup-uninstall-notice-incoming = К этому компьютеру кто-то подключён. При удалении подключение будет разорвано.
setup-uninstalling = Удаление…
setup-unstep-stop = Остановка службы
setup-unstep-components = Удаление компонентов
setup-unstep-files = Удаление файлов
setup-uninstalled-title = { brand } удалён
setup-uninstalled-kept = Ваши настройки сохранены на случай повторной установки.
setup-uninstalled-purged = Ваши настройки и журналы также удалены.
setup-uninstall-failed-title = Не удалось выполнить удаление
setup-uninstall-failed-body = Некоторые компоненты не удалось удалить. Перезагрузите компьютер и повторите попытку.
