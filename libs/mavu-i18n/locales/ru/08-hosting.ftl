# Main application: lock password, connection log, this computer as a host, updates.

## Lock password
## A password that protects the app's settings on this computer.

lock-wrong-password = Неверный пароль блокировки
lock-current-wrong = Текущий пароль блокировки неверен
lock-save-failed = Не удалось сохранить пароль блокировки
lock-locked = { brand } заблокирован
lock-password = Пароль блокировки
lock-unlock = Разблокировать
# $seconds: until the next try is allowed.
lock-wait =
    { $seconds ->
        [one] Слишком много попыток, подождите { $seconds } секунду
        [few] Слишком много попыток, подождите { $seconds } секунды
        [many] Слишком много попыток, подождите { $seconds } секунд
       *[other] Слишком много попыток, подождите { $seconds } секунды
    }
lock-forgot = Забыли пароль?
lock-title-set = Задать пароль блокировки
lock-title-change = Изменить пароль блокировки
lock-title-disable = Выключить пароль блокировки
lock-title-forgot = Забыли пароль блокировки
# $min: the least number of characters.
lock-hint-new = Новый пароль (не менее { $min } символов)
lock-hint-repeat = Повторите новый пароль
lock-hint-current = Текущий пароль
lock-hint-new-password = Не менее { $min } символов
lock-set-caption = Пароль блокировки не позволяет другим открывать { brand } и менять его настройки на этом компьютере.
lock-forgot-body = Пароль блокировки невозможно восстановить. Чтобы сбросить его, выйдите из аккаунта на этом компьютере.
lock-sign-out-body = При выходе пароль блокировки будет удалён, а этот компьютер — отвязан от вашего аккаунта. Затем вы сможете снова войти.
lock-ok = ОК
lock-reset-sign-out = Выйти и сбросить
lock-too-short = Пароль блокировки должен содержать не менее { $min } символов
lock-on = Пароль блокировки включён
lock-turn-off = Выключить
lock-change = Изменить
lock-set = Задать
lock-notify-connections = Уведомлять о подключениях, когда приложение заблокировано
lock-security-note = Пароль блокировки защищает настройки этого приложения. Он не заменяет пароль для подключения.

## Connection log

log-not-me-own = Если это были не вы, смените пароль аккаунта и удалите незнакомые устройства.
# $peer: the device in question.
log-not-me-removed = Устройство «{ $peer }» удалено из вашего аккаунта
log-not-me-disconnected = Устройство «{ $peer }» отключено
# $via: how it was allowed, e.g. “Temporary password”.
log-other-account-via = Другой аккаунт · { $via }
log-not-me = Это был не я
log-title = Журнал подключений
log-show-all = Показать все
log-load-more = Загрузить ещё
log-demo-office = Рабочий ПК
log-remove-title = Удалить «{ $peer }» из вашего аккаунта?
log-remove-body = На устройстве будет выполнен выход, и оно не сможет пользоваться вашим аккаунтом, пока снова не войдёт.
# $host: the device it is connected to.
log-disconnect-title = Отключить «{ $peer }»?
log-disconnect-body-fixed = Устройство по-прежнему сможет подключаться к «{ $host }» с постоянным паролем. Смените этот пароль, чтобы закрыть ему доступ.
log-disconnect-body = Его подключение к «{ $host }» будет сразу завершено.
log-empty = Подключений пока нет
log-other-account = Другой аккаунт
log-ending = Завершение…
log-ongoing = Продолжается
# Date and time of a log entry. $month: 1 to 12; $day: day of the month; $time: e.g. 14:05.
log-when =
    { $day } { $month ->
        [1] янв.
        [2] февр.
        [3] мар.
        [4] апр.
        [5] мая
        [6] июн.
        [7] июл.
        [8] авг.
        [9] сент.
        [10] окт.
        [11] нояб.
       *[12] дек.
    }, { $time }
# The same with the year, for entries of earlier years.
log-when-year =
    { $day } { $month ->
        [1] янв.
        [2] февр.
        [3] мар.
        [4] апр.
        [5] мая
        [6] июн.
        [7] июл.
        [8] авг.
        [9] сент.
        [10] окт.
        [11] нояб.
       *[12] дек.
    } { $year } г., { $time }
log-duration-under-minute = Меньше минуты
log-duration-minutes = { $minutes } мин
log-duration-hours = { $hours } ч
log-duration-hours-minutes = { $hours } ч { $minutes } мин

## This computer as a host: status

hp-off = Удалённый доступ выключен
hp-controlled-by = Управляет «{ $peer }»
hp-viewed-by = Просматривает «{ $peer }»
# $count: open connections to this computer.
hp-connections =
    { $count ->
        [one] { $count } подключение
        [few] { $count } подключения
        [many] { $count } подключений
       *[other] { $count } подключения
    }
hp-no-server = Не удаётся связаться с сервером
hp-update-required = Требуется обновление
hp-ready = Готов к подключениям
# $name: the file; $place: place-desktop or place-downloads.
hp-file-received = Файл «{ $name }» получен и сохранён в папку «{ $place }»
hp-no-response = Фоновая служба не отвечает
hp-fixed-saved = Постоянный пароль сохранён
hp-fixed-cleared = Постоянный пароль удалён
hp-no-agent = Фоновая служба не запущена
hp-on-connecting = Включение…
hp-turned-off = Удалённый доступ выключен

## This computer as a host: macOS permissions

hp-perm-screen = Запись экрана
hp-perm-accessibility = Универсальный доступ
hp-perm-missing = Пока не разрешено
hp-perm-ok = Разрешено
hp-open-settings = Открыть Системные настройки
hp-perm-screen-add = Если { brand } нет в списке, нажмите «+» и добавьте его.

## This computer as a host: not connected to the server

hp-connecting = Подключение к серверу…
hp-why-network = Проверьте, что этот компьютер подключён к интернету
hp-why-server = Возможно, сервер временно недоступен
hp-why-proxy = Возможно, подключение блокирует прокси или брандмауэр
hp-why-update = Возможно, эта версия устарела, обновите { brand }
hp-retrying = Повторная попытка…
hp-turn-on = Включить

## Updates

# Sample release notes for screenshots.
upd-demo-notes = Более быстрые подключения и исправления ошибок.
# $percent: 0 to 100.
upd-downloading = Загрузка… { $percent }%
upd-installing = Установка обновления…
upd-installing-tip = { brand } перезапустится автоматически после завершения.
upd-failed-restored = Не удалось установить обновление, поэтому восстановлена предыдущая версия
upd-failed = Не удалось установить обновление
upd-installed = Обновление установлено
upd-reopen = Перезапустить { brand }
upd-reopen-tip = Перезапустите приложение, чтобы начать пользоваться новой версией
upd-available = Доступно обновление
upd-install-title = Установить обновление?
# $version: the new version.
upd-install-body = Версия { $version } готова к установке.
upd-install-closes = Открытые подключения будут закрыты.
upd-install-restart = Установить и перезапустить
upd-new-version = Новая версия { $version }
upd-update = Обновить
upd-required-title = Требуется обновление
upd-later = Позже
# Small badge in the title bar.
upd-pill = Обновление
upd-apply-tip = Нажмите, чтобы установить обновление
upd-service-not-running = Фоновая служба не запущена, поэтому обновление невозможно установить
upd-checking = Проверка обновлений…
upd-updated-to = Обновлено до { $version }
upd-update-to = Обновить до { $version }
upd-check-failed = Не удалось проверить наличие обновлений
upd-up-to-date = Установлена последняя версия { brand }
upd-check = Проверить обновления
upd-auto = Устанавливать обновления автоматически
upd-auto-tip = Обновления устанавливаются, когда никто не подключён
upd-failed-error = Не удалось установить обновление: { $error }
upd-no-confirmation = Обновление не сообщило о завершении
upd-windows-by-service = В Windows обновления устанавливает фоновая служба
