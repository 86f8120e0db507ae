# The public key that outside files must be signed with, pinned into the library (public only: no private key
# is kept in the tree), and the signer name it stands for.
find_package(OpenSSL REQUIRED)
set(VOCORA_SIGNER_KEY_FILE ${CMAKE_CURRENT_LIST_DIR}/keys/signer.pub CACHE FILEPATH
    "Ed25519 public key (PEM) whose detached signatures mark a file as signed")
set(VOCORA_SIGNER_KEY_NAME "Norvane Computer System (Shenzhen) Co., Ltd." CACHE STRING "Signer name of that key")
file(READ ${VOCORA_SIGNER_KEY_FILE} VOCORA_SIGNER_KEY_PEM)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PinnedSignerKey.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/security/PinnedSignerKey.h @ONLY)
target_include_directories(CantixCommon PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(CantixCommon PRIVATE OpenSSL::Crypto)
