# 메인 앱: 잠금 비밀번호, 연결 로그, 호스트로서의 이 컴퓨터, 업데이트.

## 잠금 비밀번호
## 이 컴퓨터에서 앱 설정을 보호하는 비밀번호.

lock-wrong-password = 잠금 비밀번호가 틀렸습니다
lock-current-wrong = 현재 잠금 비밀번호가 틀렸습니다
lock-save-failed = 잠금 비밀번호를 저장할 수 없습니다
lock-locked = { brand }가 잠겨 있습니다
lock-password = 잠금 비밀번호
lock-unlock = 잠금 해제
# $seconds: 다음 시도가 허용될 때까지 남은 시간.
lock-wait = 시도 횟수가 너무 많습니다. { $seconds }초 동안 기다리세요
lock-forgot = 비밀번호를 잊으셨나요?
lock-title-set = 잠금 비밀번호 설정
lock-title-change = 잠금 비밀번호 변경
lock-title-disable = 잠금 비밀번호 끄기
lock-title-forgot = 잠금 비밀번호를 잊은 경우
# $min: 최소 글자 수.
lock-hint-new = 새 비밀번호({ $min }자 이상)
lock-hint-repeat = 새 비밀번호 다시 입력
lock-hint-current = 현재 비밀번호
lock-hint-new-password = { $min }자 이상
lock-set-caption = 잠금 비밀번호를 설정하면 이 컴퓨터에서 다른 사람이 { brand }를 열고 설정을 변경할 수 없습니다.
lock-forgot-body = 잠금 비밀번호는 복구할 수 없습니다. 재설정하려면 이 컴퓨터에서 계정에서 로그아웃하세요.
lock-sign-out-body = 로그아웃하면 잠금 비밀번호가 제거되고 이 컴퓨터가 계정에서 제거됩니다. 이후 다시 로그인할 수 있습니다.
lock-ok = 확인
lock-reset-sign-out = 로그아웃하고 재설정
lock-too-short = 잠금 비밀번호는 { $min }자 이상이어야 합니다
lock-on = 잠금 비밀번호가 켜져 있습니다
lock-turn-off = 끄기
lock-change = 변경
lock-set = 설정
lock-notify-connections = 잠겨 있는 동안 연결 알림 받기
lock-security-note = 잠금 비밀번호는 이 앱의 설정을 보호합니다. 연결 비밀번호를 대신하지는 않습니다.

## 연결 로그

log-not-me-own = 본인이 아니라면 계정 비밀번호를 변경하고 알 수 없는 기기를 제거하세요.
# $peer: 해당 기기.
log-not-me-removed = “{ $peer }” 기기를 계정에서 제거했습니다
log-not-me-disconnected = “{ $peer }” 기기의 연결을 끊었습니다
# $via: 허용된 방법(예: “임시 비밀번호”).
log-other-account-via = 다른 계정 · { $via }
log-not-me = 본인이 아닙니다
log-title = 연결 로그
log-show-all = 모두 보기
log-load-more = 더 불러오기
log-demo-office = 사무실 PC
log-remove-title = “{ $peer }” 기기를 계정에서 제거하시겠습니까?
log-remove-body = 이 기기는 로그아웃되며, 다시 로그인할 때까지 계정을 사용할 수 없습니다.
# $host: 연결되어 있는 기기.
log-disconnect-title = “{ $peer }” 기기의 연결을 끊으시겠습니까?
log-disconnect-body-fixed = 이 기기는 고정 비밀번호로 “{ $host }”에 계속 연결할 수 있습니다. 차단하려면 해당 비밀번호를 변경하세요.
log-disconnect-body = “{ $host }”에 대한 연결이 지금 종료됩니다.
log-empty = 아직 연결 기록이 없습니다
log-other-account = 다른 계정
log-ending = 종료하는 중…
log-ongoing = 진행 중
# 로그 항목의 날짜와 시간. $month: 1~12, $day: 일, $time: 예 14:05.
log-when =
    { $month ->
        [1] 1월
        [2] 2월
        [3] 3월
        [4] 4월
        [5] 5월
        [6] 6월
        [7] 7월
        [8] 8월
        [9] 9월
        [10] 10월
        [11] 11월
       *[12] 12월
    } { $day }일 { $time }
# 이전 연도 항목용으로 연도를 포함한 날짜와 시간.
log-when-year =
    { $year }년 { $month ->
        [1] 1월
        [2] 2월
        [3] 3월
        [4] 4월
        [5] 5월
        [6] 6월
        [7] 7월
        [8] 8월
        [9] 9월
        [10] 10월
        [11] 11월
       *[12] 12월
    } { $day }일 { $time }
log-duration-under-minute = 1분 미만
log-duration-minutes = { $minutes }분
log-duration-hours = { $hours }시간
log-duration-hours-minutes = { $hours }시간 { $minutes }분

## 호스트로서의 이 컴퓨터: 상태

hp-off = 원격 접속이 꺼져 있습니다
hp-controlled-by = “{ $peer }”에서 제어 중
hp-viewed-by = “{ $peer }”에서 보는 중
# $count: 이 컴퓨터에 열린 연결 수.
hp-connections = 연결 { $count }개
hp-no-server = 서버에 연결할 수 없습니다
hp-update-required = 업데이트가 필요합니다
hp-ready = 연결할 준비가 되었습니다
# $name: 파일, $place: place-desktop 또는 place-downloads.
hp-file-received = “{ $name }” 파일을 { $place }에 받았습니다
hp-no-response = 백그라운드 서비스가 응답하지 않습니다
hp-fixed-saved = 고정 비밀번호를 저장했습니다
hp-fixed-cleared = 고정 비밀번호를 제거했습니다
hp-no-agent = 백그라운드 서비스가 실행되고 있지 않습니다
hp-on-connecting = 켜는 중…
hp-turned-off = 원격 접속이 꺼졌습니다

## 호스트로서의 이 컴퓨터: macOS 권한

hp-perm-screen = 화면 기록
hp-perm-accessibility = 손쉬운 사용
hp-perm-missing = 아직 허용되지 않음
hp-perm-ok = 허용됨
hp-open-settings = 시스템 설정 열기
hp-perm-screen-add = 목록에 { brand }가 없으면 “+”를 클릭하여 추가하세요.

## 호스트로서의 이 컴퓨터: 서버에 연결되지 않음

hp-connecting = 서버에 연결하는 중…
hp-why-network = 이 컴퓨터가 온라인 상태인지 확인하세요
hp-why-server = 서버를 잠시 사용할 수 없는 상태일 수 있습니다
hp-why-proxy = 프록시나 방화벽이 연결을 차단하고 있을 수 있습니다
hp-why-update = 이 버전이 너무 오래되었을 수 있습니다. { brand }를 업데이트하세요
hp-retrying = 다시 시도하는 중…
hp-turn-on = 켜기

## 업데이트

# 스크린샷용 예시 릴리스 노트.
upd-demo-notes = 연결 속도가 빨라지고 버그가 수정되었습니다.
# $percent: 0~100.
upd-downloading = 다운로드하는 중… { $percent }%
upd-installing = 업데이트를 설치하는 중…
upd-installing-tip = 완료되면 { brand }가 자동으로 다시 시작됩니다.
upd-failed-restored = 업데이트에 실패하여 이전 버전으로 복원했습니다
upd-failed = 업데이트에 실패했습니다
upd-installed = 업데이트가 설치되었습니다
upd-reopen = { brand } 다시 열기
upd-reopen-tip = 새 버전을 사용하려면 다시 여세요
upd-available = 업데이트 가능
upd-install-title = 업데이트를 설치하시겠습니까?
# $version: 새 버전.
upd-install-body = { $version } 버전을 설치할 준비가 되었습니다.
upd-install-closes = 열려 있는 연결이 닫힙니다.
upd-install-restart = 설치 후 다시 시작
upd-new-version = 새 버전 { $version }
upd-update = 업데이트
upd-required-title = 업데이트 필요
upd-later = 나중에
# 제목 표시줄의 작은 배지.
upd-pill = 업데이트
upd-apply-tip = 클릭하여 업데이트 설치
upd-service-not-running = 백그라운드 서비스가 실행되고 있지 않아 업데이트를 설치할 수 없습니다
upd-checking = 업데이트를 확인하는 중…
upd-updated-to = { $version } 버전으로 업데이트되었습니다
upd-update-to = { $version } 버전으로 업데이트
upd-check-failed = 업데이트를 확인할 수 없습니다
upd-up-to-date = { brand }가 최신 버전입니다
upd-check = 업데이트 확인
upd-auto = 업데이트 자동 설치
upd-auto-tip = 아무도 연결되어 있지 않을 때 업데이트가 설치됩니다
upd-failed-error = 업데이트에 실패했습니다: { $error }
upd-no-confirmation = 업데이트가 완료되었다는 응답이 없습니다
upd-windows-by-service = Windows에서는 백그라운드 서비스가 업데이트를 설치합니다
