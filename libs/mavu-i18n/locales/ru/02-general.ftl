# Session kinds, picture quality presets, where a received file was put, errors in general.

## Session kinds
## What a connection is for.

kind-control = Удалённое управление
kind-view = Просмотр экрана
kind-files = Передача файлов
kind-console = Консоль
kind-ports = Проброс портов
kind-manage = Управление подключениями

## Picture quality presets
## Short names, then one line explaining each.

quality-auto = Автоматически
quality-smooth = Плавность
quality-balanced = Баланс
quality-sharp = Чёткость
quality-saver = Экономия трафика
quality-game = Игры
quality-custom = Свои настройки
quality-auto-hint = Подстраивается под изменения сети
quality-smooth-hint = Сначала плавность движения, затем детализация
quality-balanced-hint = Хорошее сочетание детализации и плавности
quality-sharp-hint = Максимальная детализация для текста и статичных изображений
quality-saver-hint = Расходует меньше трафика на медленных или лимитных подключениях
quality-game-hint = Минимальная задержка и высокая частота кадров для игр
quality-custom-hint = Сами выберите разрешение, частоту кадров и битрейт

## Where a received file was put
## Used as $place in hp-file-received.

place-desktop = Рабочий стол
place-downloads = Загрузки

## Errors in general

# Joins an error with its cause. $context: what was being done; $cause: why it failed.
error-cause = { $context }: { $cause }
error-internal = Внутренняя ошибка
