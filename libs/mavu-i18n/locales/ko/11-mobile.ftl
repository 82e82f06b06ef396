# 휴대폰 및 태블릿 앱.

## 공통 앱 코어의 오류

ffi-bad-server = 잘못된 서버 주소입니다
ffi-bad-device-id = 잘못된 기기 ID입니다
ffi-sign-in-first = 먼저 로그인하세요
ffi-not-my-device = 이 기기는 내 계정에 없습니다
ffi-enter-email-password = 이메일과 비밀번호를 입력하세요
ffi-enter-code = 인증 코드를 입력하세요
ffi-no-approver = 승인할 수 있는 다른 기기가 온라인 상태가 아닙니다
# $provider: 요청한 로그인 제공업체.
ffi-unknown-provider = 알 수 없는 로그인 제공업체입니다: { $provider }
ffi-oauth-gone = 로그인이 중단되었습니다. 처음부터 다시 시작하세요
ffi-feedback-empty = 먼저 피드백을 작성하세요
# $max: 허용되는 최대 글자 수.
ffi-feedback-too-long = 피드백은 최대 { $max }자까지 입력할 수 있습니다

## 세션 화면

phone-hide-keyboard = 키보드 숨기기
phone-photos = 사진
phone-share = 공유

## 기기 목록

phone-dev-connected = 연결됨
phone-dev-empty-title = 아직 기기가 없습니다
phone-dev-empty-note = 컴퓨터에 { brand }를 설치하고 같은 계정으로 로그인하면 여기에 표시됩니다.
phone-dev-connect-by-id = ID로 연결

## 이 휴대폰이 기기에서 사용 중인 기능

# $device: 컴퓨터.
phone-use-title = “{ $device }”에서 사용 중
phone-use-remote = 원격 제어
phone-use-ports = 포트 포워딩
phone-use-end = 종료
phone-use-end-all = 모두 종료
phone-use-note = 여기에서 연결을 종료하면 컴퓨터에서도 연결이 닫힙니다.
# $count: 사용 중인 연결 수.
phone-use-menu = 사용 중({ $count })
# $name: 사용 중인 기능(예: “포트 포워딩”).
phone-use-end-confirm = { $name } 연결을 종료하시겠습니까?
phone-use-end-body = “{ $device }”의 { $name } 연결이 종료됩니다.
phone-use-end-all-confirm = 모든 연결을 종료하시겠습니까?
phone-use-end-all-body = “{ $device }”에 대한 모든 연결({ $count }개)이 종료됩니다.
# 목록 항목 사이에 들어갑니다.
phone-use-sep = { ", " }

## 터치 모드와 마우스 모드

phone-mode-touch-note = 터치 모드: 클릭할 위치를 탭하세요
phone-mode-mouse-note = 마우스 모드: 터치패드처럼 포인터를 움직이세요
phone-mode-to-touch = 터치 모드로 전환
phone-mode-to-mouse = 마우스 모드로 전환
