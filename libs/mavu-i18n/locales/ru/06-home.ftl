# Main application: start screen, settings, sign-in, tray and notifications.

## Account: signing in on a new device

acct-wait-approval-info = Подтвердите этот вход на устройстве, где уже выполнен вход в ваш аккаунт.
acct-code-new-device = Это новое устройство. Введите код, который мы отправили на вашу почту.
acct-code-sign-up = Введите код, который мы отправили на вашу почту, чтобы завершить регистрацию.
acct-removed = Это устройство удалено из вашего аккаунта
acct-host-left = Этот компьютер больше не привязан к вашему аккаунту
acct-oauth-signing-in = Выполняется вход…
# $provider: the sign-in provider, e.g. Google.
acct-oauth-continue = Продолжите вход через { $provider } в браузере
acct-oauth-return = Когда закончите, вернитесь сюда
acct-oauth-button = Продолжить с { $provider }
# Between the email form and the provider buttons.
acct-or = или

## Tray and menu bar

tray-still-running = { brand } продолжает работать
tray-hidden-balloon = { brand } продолжает работать в фоновом режиме. Другие устройства по-прежнему могут подключаться.
# $place: “menubar” on a Mac, “tray” elsewhere; $this: “mac” or “pc”.
tray-note-body =
    { brand } продолжает работать в { $place ->
        [menubar] строке меню
       *[tray] области уведомлений
    }, и к { $this ->
        [mac] этому Mac
       *[pc] этому компьютеру
    } по-прежнему можно подключиться. Чтобы открыть приложение, нажмите на его значок там.
tray-hosting-on = Удалённый доступ включён

## Settings

# $place: “menubar” on a Mac, “tray” elsewhere.
settings-close-to-tray =
    Оставаться в { $place ->
        [menubar] строке меню
       *[tray] области уведомлений
    } после закрытия окна
settings-autostart = Запускать { brand } при включении компьютера
settings-tab-general = Общие
settings-tab-security = Безопасность
settings-tab-about = О программе
settings-share-wallpaper = Показывать обои рабочего стола удалённым устройствам
settings-appearance = Оформление
settings-theme-system = Как в системе
settings-theme-light = Светлое
settings-theme-dark = Тёмное
settings-cmd-as-ctrl = Использовать ⌘ Command как Ctrl
settings-cmd-as-ctrl-tip = Когда вы управляете компьютером с Windows или Linux с этого Mac, ⌘ Command работает как Ctrl, поэтому ⌘C и ⌘V копируют и вставляют как обычно.
settings-host-permissions = Что другим разрешено делать на этом компьютере
settings-identity = Удостоверение устройства
settings-copy-identity = Скопировать ключ удостоверения
settings-logs = Журналы
settings-open-logs = Открыть папку журналов

## Start screen: notices and windows

# $name: the device that is signing in.
home-login-request = «{ $name }» хочет войти в ваш аккаунт
home-login-request-sub = Разрешайте, только если это ваше устройство
home-cert-renewing = Обновление сертификата этого устройства…
# Window titles. $name: the remote device.
home-title-files = Файлы: { $name }
home-title-console = Консоль: { $name }
home-title-view = Просмотр: { $name }
home-title-control = Управление: { $name }
home-window-failed = Не удалось открыть окно: { $error }
home-enter-id = Введите ID устройства
# $title: the window that closed.
home-crashed = Окно «{ $title }» неожиданно закрылось
home-reopen = Открыть снова
home-crash-report = Отправить отчёт о сбое?
home-crash-report-sub = Отчёт поможет нам устранить проблему. В нём нет файлов и содержимого экрана.
home-send = Отправить
home-dont-send = Не отправлять
home-settings-menu = Настройки
home-sign-in-up = Войти или зарегистрироваться
home-login-waiting = Ожидание подтверждения…
home-login-confirm-email = Проверьте почту и подтвердите, что это вы
home-login-new-device = Новое устройство: подтвердите, что это вы
home-login-title = Вход в { brand }

## Start screen: connecting to a remote device

home-control-remote = Управление удалённым устройством
home-password-optional-note = Без пароля другой стороне будет отправлен запрос на подтверждение
home-device-id = ID устройства
home-password-optional = Пароль (необязательно)
home-trust-new-key = Доверять новому удостоверению и подключиться
home-recent = Недавние
home-remote-computer = Удалённый компьютер
home-recent-forget = Удалить из недавних
home-recent-connect-saved = Подключиться с сохранённым паролем
home-recent-fill = Подставить ID

## Start screen: a request to connect to this computer

# $kind: control, view, files, console or ports (control when unknown);
# $name: the device asking; $this: “mac” or “pc”.
home-approval-title =
    { $kind ->
       *[control] «{ $name }» хочет управлять { $this ->
            [mac] этим Mac
           *[pc] этим компьютером
        }
        [view] «{ $name }» хочет видеть экран { $this ->
            [mac] этого Mac
           *[pc] этого компьютера
        }
        [files] «{ $name }» хочет передать файлы на { $this ->
            [mac] этот Mac
           *[pc] этот компьютер
        }
        [console] «{ $name }» хочет открыть консоль { $this ->
            [mac] этого Mac
           *[pc] этого компьютера
        }
        [ports] «{ $name }» хочет пробросить порты { $this ->
            [mac] этого Mac
           *[pc] этого компьютера
        }
    }
home-approval-peer-id = ID устройства собеседника: { $id }
home-approval-upgrade = Собеседник просматривает этот компьютер и просит разрешить управление
home-approval-code = Убедитесь, что на его экране показан этот код:
home-approve = Принять

## Start screen: this computer as a host

# $this: “mac” or “pc”.
home-this-computer =
    { $this ->
        [mac] Этот Mac
       *[pc] Этот компьютер
    }
home-more-settings = Другие настройки
home-allow-peer = Разрешить подключённым устройствам
home-allow-clipboard = Общий буфер обмена
home-allow-audio = Слышать звук этого компьютера
home-allow-send-files = Отправлять файлы на этот компьютер
home-allow-browse = Просматривать и скачивать файлы
home-keep-awake = Не переходить в режим сна во время подключения
home-keep-awake-tip = Не даёт этому компьютеру уснуть, пока кто-то подключён, чтобы подключение не прервалось.
home-port-mapping = Открыть порт на роутере (UPnP)
home-port-mapping-tip = Просит роутер открыть порт, чтобы больше устройств могли подключаться напрямую.
home-account-control = Мои устройства подключаются без запроса
home-account-control-tip = Устройства, на которых выполнен вход в ваш аккаунт, могут подключаться к этому компьютеру без пароля и подтверждения.
home-hosting-off = Удалённый доступ выключен
home-hosting-on = Удалённый доступ включён
home-reinstall = Переустановить фоновую службу
home-hosting-tip-mac = Другие устройства могут подключаться к этому Mac, пока работает { brand }.
home-hosting-tip = Другие устройства могут подключаться к этому компьютеру, пока работает { brand }.
home-temp-password = Временный пароль
home-copy-id-and-password = Скопировать ID и пароль
# Text put on the clipboard by home-copy-id-and-password.
home-id-and-password-clip =
    ID устройства { brand }: { $id }
    Пароль: { $password }
home-new-temp-password = Новый временный пароль
home-fixed-password = Постоянный пароль
home-not-set = Не задан
home-change = Изменить
home-set = Задать
home-fixed-password-tip = Постоянный пароль не меняется, пока вы сами его не измените, поэтому можно подключаться, даже когда за этим компьютером нет никого, кто мог бы подтвердить подключение.
home-clear = Удалить
home-new-password = Новый пароль
home-repeat-password = Повторите пароль
home-password-min8 = Не менее 8 символов
home-passwords-differ = Пароли не совпадают
# Who is connected now. $name: the connected device.
home-conn-viewing = «{ $name }» просматривает этот экран
home-conn-controlling = «{ $name }» управляет этим компьютером
home-conn-console = «{ $name }» использует консоль
home-conn-ports = «{ $name }» пробрасывает порты
home-conn-files = «{ $name }» передаёт файлы

## Start screen: signing in and signing up

home-waiting-other-device = Ожидание подтверждения на другом вашем устройстве…
home-use-email-code = Использовать код из письма
home-use-approval = Подтвердить на другом устройстве
home-no-approver = Ни одно из ваших других устройств не в сети, чтобы подтвердить вход
# $email: where the code went.
home-code-sent-to = Мы отправили код на { $email }
home-code-hint = 6-значный код
home-email = Электронная почта
home-password-rules = Не менее 6 символов
home-password = Пароль
home-signing-in = Выполняется вход…
home-signing-up = Создание аккаунта…
home-verify = Подтвердить
home-verifying = Проверка…
home-no-account = Нет аккаунта?
home-have-account = Уже есть аккаунт?
# $seconds: until a new code can be sent.
home-resend-wait = Повторная отправка через { $seconds } с
home-resend = Отправить код повторно

## Settings: About

about-updates = Обновления
about-copy-version = Скопировать версию
about-host-build = Версия фоновой службы
about-support = Поддержка
about-copy-email = Скопировать адрес почты
about-terms = Условия использования
about-privacy = Политика конфиденциальности
about-licenses = Лицензии open source
about-licenses-bundled = Лицензии включённых компонентов
# $count: number of libraries listed.
about-licenses-libraries = Библиотеки ({ $count })

## Feedback

feedback-row = Отзыв
feedback-open = Отправить отзыв…
feedback-hint = Расскажите, что произошло или что вы хотели бы увидеть
feedback-attach-logs = Приложить журналы
feedback-note = Журналы помогают нам находить проблемы. В них нет паролей, файлов и содержимого экрана.
feedback-send = Отправить
feedback-sending = Отправка…
feedback-sent = Спасибо! Ваш отзыв отправлен.
feedback-failed = Не удалось отправить отзыв: { $error }
# $max: the most characters allowed.
feedback-too-long = Отзыв может содержать не более { $max } символов

## Sample devices for screenshots

demo-device-office = Рабочий ПК
demo-device-home = Домашний Mac

## Bar shown while this computer is being accessed

# $count: devices connected to this computer.
hostbar-count =
    { $count ->
        [one] Подключено { $count } устройство
        [few] Подключено { $count } устройства
        [many] Подключено { $count } устройств
       *[other] Подключено { $count } устройства
    }
host-now-title = Подключены к этому компьютеру
