# 메인 앱: 공통 단어(버튼, 메뉴 항목)와 언어 설정.

## 언어 및 진단 설정

settings-language = 언어
settings-language-system = 시스템 설정과 동일
settings-diagnostics = 진단
settings-diagnostics-note = 익명 충돌 보고서를 보내 { brand } 개선에 도움 주기

## 트레이와 메뉴 막대 메뉴

tray-open = { brand } 열기
tray-service-not-running = 백그라운드 서비스가 실행되고 있지 않습니다
tray-copy-id = 기기 ID 복사
# $id: 이 컴퓨터의 기기 ID.
tray-copy-id-value = 기기 ID 복사({ $id })
tray-lock-now = 지금 잠그기
tray-quit = { brand } 종료
# $count: 켜져 있는 포워딩 수.
tray-ports = 포트 포워딩({ $count }개 켜짐)
tray-ports-off = 포트 포워딩이 꺼져 있습니다
tray-quit-ports = 종료하고 포트 포워딩 중지
# $place: Mac에서는 “menubar”, 그 외에는 “tray”.
tray-ports-kept =
    포트 포워딩이 계속 실행됩니다. { brand }는 { $place ->
        [menubar] 메뉴 막대
       *[tray] 시스템 트레이
    }에 계속 남아 있습니다.

## 버튼과 기타 공통 단어

ui-cancel = 취소
ui-close = 닫기
ui-retry = 다시 시도
ui-got-it = 확인
ui-more = 더 보기
ui-back = 뒤로
ui-rename = 이름 바꾸기
ui-search = 검색
ui-remove = 제거
ui-open = 열기
ui-deny = 거부
ui-allow = 허용
ui-disconnect = 연결 끊기
ui-reconnect = 다시 연결
ui-settings = 설정
ui-my-devices = 내 기기
ui-this-device = 이 기기
# $error: 발생한 문제.
ui-failed = 실패했습니다: { $error }
ui-cancelled = 취소되었습니다
ui-connecting = 연결하는 중…
ui-view-only = 보기 전용
ui-download = 다운로드
ui-upload = 업로드
ui-sign-in = 로그인
ui-sign-up = 가입
ui-sign-out = 로그아웃
ui-name = 이름
ui-passwords-differ = 비밀번호가 일치하지 않습니다
ui-copy = 복사
ui-copied = 복사되었습니다
ui-save = 저장
ui-delete = 삭제
ui-connect = 연결
ui-done = 완료

## 다른 기기가 연결되어 있을 때 종료

# $count: 이 컴퓨터에 연결된 기기 수, $name: 기기가 정확히 하나일 때 그 기기.
quit-while-hosting =
    { $count ->
        [1] “{ $name }” 기기가 이 컴퓨터에 연결되어 있습니다. 종료하면 연결이 끊어집니다.
       *[other] 기기 { $count }대가 이 컴퓨터에 연결되어 있습니다. 종료하면 모든 연결이 끊어집니다.
    }
