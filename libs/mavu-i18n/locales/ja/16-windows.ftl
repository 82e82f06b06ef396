# Windows に表示されるプログラム、サービス、ファイアウォール規則、仮想ディスプレイの名前。

## Windows に表示される名前

win-name-host = { brand }
win-name-service = { brand } サービス
win-name-setup = { brand } セットアップ
win-service-description = { brand }を使って、他のデバイスからこのコンピューターに接続できるようにします。
win-virtual-display = { brand } 仮想ディスプレイ
