# メインアプリ: スタート画面、設定、サインイン、トレイと通知。

## アカウント: 新しいデバイスでのサインイン

acct-wait-approval-info = すでにアカウントにサインインしているデバイスで、このサインインを承認してください。
acct-code-new-device = 新しいデバイスです。メールでお送りしたコードを入力してください。
acct-code-sign-up = 登録を完了するには、メールでお送りしたコードを入力してください。
acct-removed = このデバイスはアカウントから削除されました
acct-host-left = このコンピューターはアカウントから外れました
acct-oauth-signing-in = サインインしています…
# $provider: サインインプロバイダー（例: Google）。
acct-oauth-continue = ブラウザーで{ $provider }によるサインインを続けてください
acct-oauth-return = 完了したら、ここに戻ってください
acct-oauth-button = { $provider }で続行
# メールアドレスのフォームとプロバイダーのボタンの間。
acct-or = または

## トレイとメニューバー

tray-still-running = { brand }は実行中です
tray-hidden-balloon = { brand }はバックグラウンドで実行を続けています。他のデバイスは引き続き接続できます。
# $place: Mac では「menubar」、それ以外では「tray」、$this:「mac」または「pc」。
tray-note-body =
    { brand }は{ $place ->
        [menubar] メニューバー
       *[tray] システムトレイ
    }で実行を続けており、他のデバイスは引き続き{ $this ->
        [mac] このMac
       *[pc] このコンピューター
    }に接続できます。開くには、そこにあるアイコンをクリックしてください。
tray-hosting-on = リモートアクセスはオンです

## 設定

# $place: Mac では「menubar」、それ以外では「tray」。
settings-close-to-tray =
    ウィンドウを閉じても{ $place ->
        [menubar] メニューバー
       *[tray] システムトレイ
    }で実行を続ける
settings-autostart = このコンピューターの起動時に{ brand }を起動する
settings-tab-general = 一般
settings-tab-security = セキュリティ
settings-tab-about = 情報
settings-share-wallpaper = リモートデバイスにデスクトップの壁紙を表示する
settings-appearance = 外観
settings-theme-system = システムと同じ
settings-theme-light = ライト
settings-theme-dark = ダーク
settings-cmd-as-ctrl = ⌘ CommandをCtrlとして使う
settings-cmd-as-ctrl-tip = このMacからWindowsやLinuxのコンピューターを操作するとき、⌘ CommandがCtrlとして機能するため、⌘Cと⌘Vでいつもどおりコピーと貼り付けができます。
settings-host-permissions = 他のユーザーがこのコンピューターでできること
settings-identity = デバイスの識別情報
settings-copy-identity = 識別キーをコピー
settings-logs = ログ
settings-open-logs = ログフォルダーを開く

## スタート画面: 通知とウィンドウ

# $name: サインインしようとしているデバイス。
home-login-request = 「{ $name }」があなたのアカウントにサインインしようとしています
home-login-request-sub = ご自身のデバイスである場合にのみ許可してください
home-cert-renewing = このデバイスの証明書を更新しています…
# ウィンドウのタイトル。$name: リモートデバイス。
home-title-files = { $name }のファイル
home-title-console = { $name }のコンソール
home-title-view = { $name }を表示中
home-title-control = { $name }を操作中
home-window-failed = ウィンドウを開けませんでした：{ $error }
home-enter-id = デバイスIDを入力してください
# $title: 閉じたウィンドウ。
home-crashed = 「{ $title }」が予期せず終了しました
home-reopen = もう一度開く
home-crash-report = クラッシュレポートを送信しますか？
home-crash-report-sub = レポートは問題の修正に役立ちます。ファイルや画面の内容は含まれません。
home-send = 送信
home-dont-send = 送信しない
home-settings-menu = 設定
home-sign-in-up = サインインまたは新規登録
home-login-waiting = 承認を待っています…
home-login-confirm-email = ご本人確認のため、メールをご確認ください
home-login-new-device = 新しいデバイス：ご本人であることを確認してください
home-login-title = { brand }にサインイン

## スタート画面: リモートデバイスへの接続

home-control-remote = リモートデバイスを操作
home-password-optional-note = パスワードを入力しない場合は、相手側に承諾を求めます
home-device-id = デバイスID
home-password-optional = パスワード（省略可）
home-trust-new-key = 新しい識別情報を信頼して接続
home-recent = 最近の接続
home-remote-computer = リモートコンピューター
home-recent-forget = 最近の接続から削除
home-recent-connect-saved = 保存したパスワードで接続
home-recent-fill = IDを入力欄に入れる

## スタート画面: このコンピューターへの接続リクエスト

# $kind: control、view、files、console、ports（不明な場合は control）、
# $name: リクエストしているデバイス、$this:「mac」または「pc」。
home-approval-title =
    { $kind ->
       *[control] 「{ $name }」が{ $this ->
            [mac] このMac
           *[pc] このコンピューター
        }を操作しようとしています
        [view] 「{ $name }」が{ $this ->
            [mac] このMac
           *[pc] このコンピューター
        }を表示しようとしています
        [files] 「{ $name }」が{ $this ->
            [mac] このMac
           *[pc] このコンピューター
        }にファイルを転送しようとしています
        [console] 「{ $name }」が{ $this ->
            [mac] このMac
           *[pc] このコンピューター
        }のコンソールを開こうとしています
        [ports] 「{ $name }」が{ $this ->
            [mac] このMac
           *[pc] このコンピューター
        }のポートを転送しようとしています
    }
home-approval-peer-id = 相手のデバイスID：{ $id }
home-approval-upgrade = 相手はこのコンピューターを表示中で、操作の許可を求めています
home-approval-code = 相手の画面に次のコードが表示されていることを確認してください：
home-approve = 承諾

## スタート画面: ホストとしてのこのコンピューター

# $this:「mac」または「pc」。
home-this-computer =
    { $this ->
        [mac] このMac
       *[pc] このコンピューター
    }
home-more-settings = その他の設定
home-allow-peer = 接続中のデバイスに許可すること
home-allow-clipboard = クリップボードを共有
home-allow-audio = このコンピューターのサウンドを聞く
home-allow-send-files = このコンピューターにファイルを送る
home-allow-browse = ファイルを参照してダウンロードする
home-keep-awake = 接続中はこのコンピューターをスリープさせない
home-keep-awake-tip = だれかが接続している間はこのコンピューターがスリープしないようにして、接続が切れるのを防ぎます。
home-port-mapping = ルーターのポートを開く（UPnP）
home-port-mapping-tip = ルーターにポートを開くよう要求し、より多くのデバイスが直接接続できるようにします。
home-account-control = 自分のデバイスは確認なしで接続
home-account-control-tip = あなたのアカウントにサインインしているデバイスは、パスワードや承諾なしでこのコンピューターに接続できます。
home-hosting-off = リモートアクセスはオフです
home-hosting-on = リモートアクセスはオンです
home-reinstall = バックグラウンドサービスを再インストール
home-hosting-tip-mac = { brand }の実行中は、他のデバイスがこのMacに接続できます。
home-hosting-tip = { brand }の実行中は、他のデバイスがこのコンピューターに接続できます。
home-temp-password = 一時パスワード
home-copy-id-and-password = IDとパスワードをコピー
# home-copy-id-and-password でクリップボードに入るテキスト。
home-id-and-password-clip =
    { brand } デバイスID：{ $id }
    パスワード：{ $password }
home-new-temp-password = 新しい一時パスワード
home-fixed-password = 固定パスワード
home-not-set = 未設定
home-change = 変更
home-set = 設定
home-fixed-password-tip = 固定パスワードは変更するまで変わらないため、このコンピューターの前で承諾する人がいなくても接続できます。
home-clear = 消去
home-new-password = 新しいパスワード
home-repeat-password = パスワードを再入力
home-password-min8 = 8文字以上
home-passwords-differ = パスワードが一致しません
# 現在接続しているデバイス。$name: 接続中のデバイス。
home-conn-viewing = 「{ $name }」がこの画面を表示しています
home-conn-controlling = 「{ $name }」がこのコンピューターを操作しています
home-conn-console = 「{ $name }」がコンソールを開いています
home-conn-ports = 「{ $name }」がポートを転送しています
home-conn-files = 「{ $name }」がファイルを転送しています

## スタート画面: サインインと新規登録

home-waiting-other-device = 他のデバイスでの承認を待っています…
home-use-email-code = 代わりにメールのコードを使う
home-use-approval = 代わりに他のデバイスで承認する
home-no-approver = 承認できる他のデバイスがオンラインになっていません
# $email: コードの送信先。
home-code-sent-to = { $email }にコードを送信しました
home-code-hint = 6桁のコード
home-email = メールアドレス
home-password-rules = 6文字以上
home-password = パスワード
home-signing-in = サインインしています…
home-signing-up = アカウントを作成しています…
home-verify = 確認
home-verifying = 確認しています…
home-no-account = アカウントをお持ちでない場合
home-have-account = すでにアカウントをお持ちの場合
# $seconds: 新しいコードを送信できるまでの秒数。
home-resend-wait = { $seconds }秒後に再送信
home-resend = コードを再送信

## 設定: 情報

about-updates = アップデート
about-copy-version = バージョンをコピー
about-host-build = バックグラウンドサービスのバージョン
about-support = サポート
about-copy-email = メールアドレスをコピー
about-terms = 利用規約
about-privacy = プライバシーポリシー
about-licenses = オープンソースライセンス
about-licenses-bundled = 同梱コンポーネントのライセンス
# $count: 一覧にあるライブラリの数。
about-licenses-libraries = ライブラリ（{ $count }）

## フィードバック

feedback-row = フィードバック
feedback-open = フィードバックを送信…
feedback-hint = 発生した問題やご要望をお聞かせください
feedback-attach-logs = ログを添付
feedback-note = ログは問題の特定に役立ちます。パスワード、ファイル、画面の内容は含まれません。
feedback-send = 送信
feedback-sending = 送信しています…
feedback-sent = ありがとうございます。フィードバックを送信しました。
feedback-failed = フィードバックを送信できませんでした：{ $error }
# $max: 入力できる最大文字数。
feedback-too-long = フィードバックは{ $max }文字以内で入力してください

## スクリーンショット用のサンプルデバイス

demo-device-office = オフィスのPC
demo-device-home = 自宅のMac

## このコンピューターへのアクセス中に表示されるバー

# $count: このコンピューターに接続しているデバイスの数。
hostbar-count = { $count }台のデバイスが接続中
host-now-title = このコンピューターに接続中
