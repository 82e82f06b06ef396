# 接続の種類、画質のプリセット、受信したファイルの保存先、一般的なエラー。

## 接続の種類
## 接続の目的。

kind-control = リモート操作
kind-view = 画面表示
kind-files = ファイル転送
kind-console = コンソール
kind-ports = ポート転送
kind-manage = 接続の管理

## 画質のプリセット
## 短い名前と、それぞれを説明する 1 行。

quality-auto = 自動
quality-smooth = なめらか
quality-balanced = バランス
quality-sharp = 高精細
quality-saver = データ節約
quality-game = ゲーム
quality-custom = カスタム
quality-auto-hint = ネットワークの変化に合わせて自動的に調整します
quality-smooth-hint = 細部よりも動きのなめらかさを優先します
quality-balanced-hint = 細部となめらかな動きをバランスよく両立します
quality-sharp-hint = 文字や静止画向けに、細部を最も鮮明に表示します
quality-saver-hint = 低速回線や従量制の接続でデータ使用量を抑えます
quality-game-hint = ゲーム向けに、遅延を最小限にして高いフレームレートで表示します
quality-custom-hint = 解像度、フレームレート、ビットレートを自分で選択します

## 受信したファイルの保存先
## hp-file-received の $place として使われます。

place-desktop = デスクトップ
place-downloads = ダウンロード

## 一般的なエラー

# エラーとその原因をつなぎます。$context: 実行していた処理、$cause: 失敗した理由。
error-cause = { $context }：{ $cause }
error-internal = 内部エラー
