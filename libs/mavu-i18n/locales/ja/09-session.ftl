# メインアプリ: リモートセッションのウィンドウ（ツールバー、メニュー、転送リスト、接続パネル）。

## セッション中の通知

# $name: フォルダーの名前。
sess-folder-name = { $name }（フォルダー）
sess-control-requested = 操作の許可を求めています…
sess-waiting-confirm = 相手側の確認を待っています…
sess-control-granted = 操作できるようになりました
sess-privacy-on = プライバシースクリーンがオンです：リモートコンピューターの前にいる人には暗い画面が表示されます
sess-virtual-display-error = 仮想ディスプレイの問題：{ $error }
# $reason: アカウント経由の接続がうまくいかなかった理由。
sess-account-fallback = アカウント経由で接続できなかったため（{ $reason }）、代わりにパスワードで接続しています
sess-quality-lowered = ネットワークが遅いため、画質を下げました
sess-quality-recovering = ネットワークが改善したため、画質を上げています…
sess-network-poor-notice = ネットワークの状態が悪いため、映像が遅れることがあります
sess-pick-folder-title = 送信するフォルダーを選択
sess-pick-files-title = 送信するファイルを選択
sess-host-updating = リモートコンピューターは{ brand }をアップデートしています…
sess-reconnecting-network = ネットワークが変わったため、再接続しています…

## スクリーンショット用のサンプル

sess-demo-file-report = 四半期報告書.pdf
sess-demo-folder = プロジェクトファイル
sess-demo-no-answer = 相手側が応答しませんでした
sess-demo-photos = 休暇の写真
sess-demo-long-name = 名前が長すぎてこの一覧に収まりきらないファイルの例.mov
sess-demo-recording = 画面収録.mov

## 統計情報のオーバーレイ
## 数値は書式設定済みで届きます。ms = ミリ秒。

sess-stats-latency = 遅延 { $p50 } ms · p95 { $p95 } ms
# $decode: デコード時間、$lost: 失われたフレーム、$fixed: 修復されたフレーム。
sess-stats-decode = デコード { $decode } ms · 欠落 { $lost } · 修復 { $fixed }
# $size: 例 1920×1080、$native: リモート画面本来のサイズ。
sess-stats-picture = 映像 { $size }
sess-stats-picture-native = 映像 { $size }（ネイティブ { $native }）
sess-stats-host = キャプチャ { $capture } ms · エンコード { $encode } ms · { $fps } fps
# $mbps: ビットレート上限、$qp: 量子化パラメーター、$shown: 1 秒あたりの表示フレーム数。
sess-stats-cap = 上限 { $mbps } Mbit/s · QP { $qp } · 表示 { $shown } fps
sess-stats-audio = 音声バッファー { $buffer } ms · 補間 { $concealed } · アンダーラン { $underruns }
sess-confirm-code-hint = 相手の画面に同じコードが表示されていることを確認してください

## ツールバー

sess-fullscreen = 全画面表示
sess-fullscreen-exit = 全画面表示を終了
sess-screen = 画面
# $n: 画面の番号。
sess-screen-n = 画面{ $n }
sess-quality = 画質
sess-keys = キー
sess-files = ファイル
sess-sound = サウンド
sess-display-tip = ディスプレイ{ $n } · { $size }
sess-sound-on = サウンド：オン
sess-sound-off = サウンド：オフ
sess-remote-sound-on = リモートコンピューターのサウンド：オン
sess-remote-sound-off = リモートコンピューターのサウンド：オフ
sess-end-tip = 接続を終了
sess-fold-toolbar = ツールバーを隠す
sess-show-toolbar = ツールバーを表示
sess-reconnecting = 再接続しています…
sess-reconnecting-tag = 再接続中
sess-privacy = プライバシースクリーン
sess-waiting-approval = 承認を待っています…
sess-resume-control = 操作する
sess-old-host-no-switch = リモートコンピューターのバージョンでは、表示と操作を切り替えられません
sess-resume-tip-account = このデバイスの操作を再開します
sess-resume-tip = 操作の許可を相手側に求めます

## 画面メニュー

sess-display-n = ディスプレイ{ $n }
sess-display-n-primary = ディスプレイ{ $n }（メイン）
sess-display-all = すべてのディスプレイ
sess-add-virtual = 仮想ディスプレイを追加
sess-virtual-unsupported = リモートコンピューターは仮想ディスプレイに対応していません
sess-add-virtual-tip = リモートコンピューターに、あなたにだけ見える画面を追加します
# $count: 存在する仮想ディスプレイの数。
sess-remove-virtual =
    { $count ->
        [1] 仮想ディスプレイを削除
       *[other] すべての仮想ディスプレイを削除
    }
sess-privacy-tip = リモートの画面を暗くし、キーボードとマウスをブロックして、その場にいる人が見たり操作したりできないようにします

## キーメニュー

sess-send-cad = Ctrl+Alt+Delを送信
sess-ime = 入力方法
sess-ime-local-tip = このデバイスの入力方法で入力します
sess-ctrl-as-cmd = Ctrlを⌘ Commandとして使う
sess-ctrl-as-cmd-tip = このキーボードのCtrlが、リモートのMacで⌘ Commandとして機能します
sess-ime-remote = リモートの入力方法
sess-ime-remote-tip = リモートコンピューターの入力方法で入力します
sess-view-only-tip-account = 表示のみのモードです。いつでも操作に切り替えられます。
sess-view-only-tip = 表示のみのモードです。操作するには、相手側に許可を求めてください。
sess-allow-shortcuts = システムのショートカットを送信
sess-allow-shortcuts-tip = Alt+Tabなどのショートカットを、このコンピューターではなくリモートコンピューターに送ります

## ファイルメニューと転送リスト

sess-send-files = ファイルを送信…
sess-send-files-tip = リモートコンピューターにファイルをコピーします
sess-send-folder = フォルダーを送信…
sess-file-window = ファイル転送ウィンドウ
sess-file-window-tip = 両方のコンピューターのファイルを参照して、相互にコピーします
# $count: 進行中の転送の数。
sess-running-count = { $count }件を転送中
# $count: 失敗した転送の数。
sess-failed-count = { $count }件の転送に失敗しました
sess-transfers = 転送
sess-open-folder = フォルダーを開く
sess-clear-finished = 完了した項目を消去

## 画質メニュー

sess-health-good = 接続良好
sess-health-fair = 接続普通
sess-health-poor = 接続不良
sess-preset-recommended = おすすめ
# $res: 1080p などの解像度、$fps: 1 秒あたりのフレーム数。
sess-res-fps = { $res } · { $fps } fps
sess-original-res = 元の解像度
sess-quality-game = ゲームモード
sess-steady-wifi = Wi-Fiの安定化
sess-boost-check = オンにできるか確認しています…
# $height: 映像の高さ（ピクセル、例 1080）。
sess-res-max = 最大{ $height }p
sess-resolution = 解像度
sess-frame-rate = フレームレート
sess-bitrate-cap = ビットレート上限
sess-fps-value = { $fps } fps

## 転送の項目

sess-paused-network = 一時停止中：ネットワークを待っています
sess-preparing = 準備しています…
# $time: 例「2分5秒」。
sess-time-left = 残り{ $time }
# $size: 例「12 MB」、$folder: 送信先。
sess-sent-to = { $size }を{ $folder }に送信しました
sess-downloaded = { $size }をダウンロードしました
sess-failed = 失敗
# 所要時間: $h 時間、$m 分、$s 秒。
sess-dur-hm = { $h }時間{ $m }分
sess-dur-ms = { $m }分{ $s }秒
sess-dur-s = { $s }秒

## 接続パネル

sess-path-proxy = ローカルプロキシ経由
sess-path-lan = ローカルネットワークで直接接続
sess-path-ipv6 = IPv6で直接接続
sess-path-punched = ルーター越しに直接接続
sess-path-relay = リレーサーバー経由
sess-link-tip = このデバイスからリモートコンピューターへの経路
# $path: sess-path- のいずれかのテキスト、$note: 補足情報。
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = 映像をなめらかに保つため、解像度を自動的に下げました
sess-auto-720 = 自動（最大720p）
sess-row-latency = 遅延
sess-row-bitrate = ビットレート
sess-row-addr = アドレス
sess-row-connected = 接続時間
sess-row-latency-p95 = 遅延（p95）
sess-row-decode = デコード
sess-row-remote-screen = リモート画面
sess-row-capture-encode = キャプチャ／エンコード
sess-row-send-fps = 送信フレーム数
sess-row-qp = 量子化パラメーター（QP）
sess-row-loss = パケットロス
sess-row-audio-buffer = 音声バッファー
sess-row-audio-fix = 音声の修復
sess-less = 表示を減らす
sess-more = 詳細を表示
sess-show-stats = 統計情報を表示
sess-show-stats-tip = 接続の技術的な詳細を画面に表示します
