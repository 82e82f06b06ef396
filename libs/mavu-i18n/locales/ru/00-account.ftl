# Account service errors, sign-in through the web browser, connection history.

# The product name. Used inside many other messages.
brand = Mavu Remote

## Account service errors
## Shown when signing in, signing up or managing the account fails.

account-invalid-credentials = Неверный адрес электронной почты или пароль
account-email-not-confirmed = Ваш адрес электронной почты ещё не подтверждён
account-user-exists = Этот адрес электронной почты уже зарегистрирован
account-weak-password = Пароль слишком короткий: используйте не менее 6 символов
account-bad-code = Код подтверждения неверен или устарел
account-rate-limited = Слишком много попыток, повторите позже
account-session-expired = Срок действия входа истёк, войдите снова
account-clock = На этом устройстве неправильное время, исправьте системное время
# $error: the network error, in the system's words.
account-network = Не удаётся связаться со службой аккаунтов: { $error }
# $detail: the message the service returned.
account-service-error = Служба аккаунтов вернула ошибку: { $detail }
account-no-session = Вы не вошли в аккаунт, сначала войдите
account-bad-user-id = Недопустимый ID пользователя
account-unknown-result = Служба аккаунтов вернула неожиданный результат
# $error: why the reply could not be read.
account-bad-data = Не удалось прочитать ответ службы аккаунтов: { $error }
account-name-length = Имя пустое или слишком длинное
account-bad-request-id = Недопустимый ID запроса
account-request-expired = Срок действия этого запроса на вход истёк
# $status: the status code the service answered with.
account-presence-failed = Не удалось обновить сетевой статус этого устройства ({ $status })
account-login-denied = Вход отклонён
# $error: why sending failed.
account-code-send-failed = Не удалось отправить код подтверждения: { $error }

## Sign-in through the web browser (Google, Apple and other providers)

oauth-cancelled = Вход отменён
oauth-timeout = Вход занял слишком много времени, повторите попытку
oauth-denied = Вход отклонён
# $provider: the sign-in provider, e.g. Google.
oauth-not-enabled = Вход через { $provider } недоступен
oauth-state-mismatch = Ответ на вход не соответствует этому запросу, повторите попытку
# $error: why the app couldn't wait for the browser.
oauth-cannot-listen = Не удалось подготовиться к получению данных входа из браузера: { $error }
oauth-wait-error = Ошибка при ожидании ответа от браузера: { $error }
oauth-no-result = Браузер не вернул результат входа
oauth-signup-disabled = Создать аккаунт этим способом сейчас нельзя
oauth-no-email = Провайдер не предоставил адрес электронной почты
# $detail: the provider's explanation.
oauth-failed = Не удалось войти: { $detail }
oauth-incomplete = Вход не был завершён
oauth-expired = Срок действия ссылки для входа истёк, начните заново
oauth-cannot-open-browser = Не удалось открыть браузер: { $error }
# Web page shown in the browser once the sign-in is done.
oauth-page-done-title = Вы вошли
oauth-page-done = Вы вошли в { brand }. Можно закрыть эту страницу и вернуться в приложение.
# Web page shown in the browser when the sign-in failed.
oauth-page-failed-title = Не удалось войти
oauth-page-failed = Не удалось войти в { brand }. Закройте эту страницу и повторите попытку в приложении.

## Connection history
## One entry per connection: who connected, to which device, how.

# Stands in for a device that is no longer on the account.
connlog-gone = Удалённое из аккаунта устройство
connlog-kind-control = Удалённое управление
connlog-kind-view = Просмотр экрана
connlog-kind-files = Передача файлов
connlog-kind-console = Консоль
connlog-kind-ports = Проброс портов
# $peer: the device that connected; $host: the device it connected to.
connlog-activity-control = Управление устройством { $host } с устройства { $peer }
connlog-activity-view = Просмотр экрана устройства { $host } с устройства { $peer }
connlog-activity-files = Обмен файлами между устройствами { $peer } и { $host }
connlog-activity-console = Консоль на устройстве { $host } с устройства { $peer }
connlog-activity-ports = Проброс портов устройства { $host } на устройство { $peer }
# How the connection was allowed.
connlog-via-account = Тот же аккаунт
connlog-via-temporary = Временный пароль
connlog-via-fixed = Постоянный пароль
connlog-via-approval = Принято на устройстве
connlog-via-resume = Возобновлённое подключение
