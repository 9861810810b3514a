// The security library's whole public interface.
#pragma once

#include "qiv/oss/sec/export.h"
#include "qiv/oss/sec/asn1/choices.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/certificate/key.h"
#include "qiv/oss/sec/cipher/cryptionstream.h"
#include "qiv/oss/sec/cms/cmsmsg.h"
#include "qiv/oss/sec/cms/pkcs7msg.h"
#include "qiv/oss/sec/cms/sign.h"
#include "qiv/oss/sec/digest/digest.h"
