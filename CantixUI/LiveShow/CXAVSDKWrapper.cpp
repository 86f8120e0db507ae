#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <LiveShow/CXAVSDKWrapper.h>

namespace {
using Hold = CZLPAutoLock<CZLPCritSec>;
}  // namespace

CXAVSDKWrapper* CXAVSDKWrapper::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CXAVSDKWrapper> instance = [] {
    CZLPSharePtr<CXAVSDKWrapper> made;
    made = new CXAVSDKWrapper;
    return made;
  }();
  return instance.Get();
}

CXAVSDKWrapper::CXAVSDKWrapper() = default;

CXAVSDKWrapper::~CXAVSDKWrapper() {
  StopMixAccompany();
}

void CXAVSDKWrapper::StartPlayAccompany() {
  Hold hold(&m_csMix);
  m_bAccompanyPlaying = TRUE;
}

void CXAVSDKWrapper::PausePlayAccompany() {
  Hold hold(&m_csMix);
  m_bAccompanyPlaying = FALSE;
}

BOOL CXAVSDKWrapper::IsAccompanyPlaying() {
  Hold hold(&m_csMix);
  return m_bAccompanyPlaying;
}

void CXAVSDKWrapper::DestroyDecoders() {
  if (m_pMixToPlayAudioDecode)
    DestroyAudioDecodeForSteroPCM(m_pMixToPlayAudioDecode);
  if (m_pMixToSendAudioDecode)
    DestroyAudioDecodeForSteroPCM(m_pMixToSendAudioDecode);
  m_pMixToPlayAudioDecode = nullptr;
  m_pMixToSendAudioDecode = nullptr;
}

void CXAVSDKWrapper::StopMixAccompany() {
  Hold hold(&m_csMix);
  m_bAccompanyPlaying = FALSE;
  DestroyDecoders();
  if (!m_strCurAccompany.IsEmpty())
    m_strPrevAccompany = m_strCurAccompany;
  m_strCurAccompany.Empty();
}

double CXAVSDKWrapper::GetAccompanyDuration() {
  Hold hold(&m_csMix);
  return m_pMixToPlayAudioDecode ? m_pMixToPlayAudioDecode->GetLength() : 0;
}

double CXAVSDKWrapper::GetAccompanyPosition() {
  Hold hold(&m_csMix);
  return m_pMixToPlayAudioDecode ? m_pMixToPlayAudioDecode->GetPosition() : 0;
}

CStringW CXAVSDKWrapper::GetCurAccompany() {
  Hold hold(&m_csMix);
  return m_strCurAccompany;
}

CStringW CXAVSDKWrapper::GetPrevAccompany() {
  Hold hold(&m_csMix);
  return m_strPrevAccompany;
}
