// The utility functions every proxy auto-config script expects, compiled before the script itself.
#include "clients/common/http/request/proxy/pacscript.h"

namespace CXHttp {

const char16_t* PacPrelude() {
  return uR"JS(function getClientVersion() {
  return "1.0";
}
function dnsDomainIs(host, domain) {
  host = String(host);
  domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function dnsDomainLevels(host) {
  return String(host).split(".").length - 1;
}
function isValidIpAddress(text) {
  var parts = String(text).split(".");
  if (parts.length != 4) return false;
  for (var i = 0; i < 4; i++) {
    if (!/^[0-9]{1,3}$/.test(parts[i]) || parseInt(parts[i], 10) > 255) return false;
  }
  return true;
}
function convert_addr(text) {
  var bytes = String(text).split(".");
  return ((bytes[0] & 0xff) << 24 | (bytes[1] & 0xff) << 16 | (bytes[2] & 0xff) << 8 | (bytes[3] & 0xff)) >>> 0;
}
function isInNet(address, pattern, mask) {
  if (!isValidIpAddress(pattern) || !isValidIpAddress(mask)) return false;
  if (!isValidIpAddress(address)) {
    address = dnsResolve(address);
    if (address == null || !isValidIpAddress(address)) return false;
  }
  var m = convert_addr(mask);
  return ((convert_addr(address) & m) >>> 0) == ((convert_addr(pattern) & m) >>> 0);
}
function convert_addr6(text) {
  text = String(text);
  if (text.charAt(0) == ":" && text.charAt(1) != ":") text = text.substring(1);
  if (text.charAt(text.length - 1) == ":" && text.charAt(text.length - 2) != ":") text = text.substring(0, text.length - 1);
  var halves = text.split("::");
  var head = halves[0].length ? halves[0].split(":") : [];
  var tail = halves.length > 1 && halves[1].length ? halves[1].split(":") : [];
  var fields = [];
  var i;
  for (i = 0; i < head.length; i++) fields.push(parseInt(head[i], 16) & 0xffff);
  if (halves.length > 1) {
    for (i = head.length + tail.length; i < 8; i++) fields.push(0);
  }
  for (i = 0; i < tail.length; i++) fields.push(parseInt(tail[i], 16) & 0xffff);
  while (fields.length < 8) fields.push(0);
  return fields;
}
function isInNetEx6(address, prefix, length) {
  if (length > 128) return false;
  var a = convert_addr6(address);
  var p = convert_addr6(prefix);
  var whole = Math.floor(length / 16);
  for (var i = 0; i < whole; i++) {
    if (a[i] != p[i]) return false;
  }
  var rest = length % 16;
  if (rest == 0) return true;
  var mask = (0xffff << (16 - rest)) & 0xffff;
  return (a[whole] & mask) == (p[whole] & mask);
}
function isInNetEx4(address, prefix, length) {
  if (length > 32) return false;
  var bits = length == 0 ? 0 : (0xffffffff << (32 - length)) >>> 0;
  var mask = (bits >>> 24) + "." + ((bits >>> 16) & 0xff) + "." + ((bits >>> 8) & 0xff) + "." + (bits & 0xff);
  return isInNet(address, prefix, mask);
}
function isInNetEx(address, prefixAndLength) {
  var parts = String(prefixAndLength).split("/");
  if (parts.length != 2) return false;
  var length = parseInt(parts[1], 10);
  if (isNaN(length) || length < 0) return false;
  if (/^[0-9]{1,3}(\.[0-9]{1,3}){3}$/.test(String(address))) return isInNetEx4(address, parts[0], length);
  return isInNetEx6(address, parts[0], length);
}
function isPlainHostName(host) {
  return String(host).indexOf(".") == -1;
}
function isResolvable(host) {
  var ip = dnsResolve(host);
  return ip != null;
}
if (typeof dnsResolveEx == "function") {
  var isResolvableEx = function (host) {
    var ip = dnsResolveEx(host);
    return ip != null;
  };
}
function localHostOrDomainIs(host, hostdom) {
  return host == hostdom || String(hostdom).lastIndexOf(host + ".", 0) == 0;
}
function shExpMatch(text, pattern) {
  pattern = String(pattern).replace(/\./g, "\\.").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp("^" + pattern + "$").test(String(text));
}
var wdays = {SUN: 0, MON: 1, TUE: 2, WED: 3, THU: 4, FRI: 5, SAT: 6};
var months = {JAN: 0, FEB: 1, MAR: 2, APR: 3, MAY: 4, JUN: 5, JUL: 6, AUG: 7, SEP: 8, OCT: 9, NOV: 10, DEC: 11};
function weekdayRange() {
  function getDay(weekday) {
    if (weekday in wdays) return wdays[weekday];
    return -1;
  }
  var date = new Date();
  var argc = arguments.length;
  var wday;
  if (argc < 1) return false;
  if (arguments[argc - 1] == "GMT") {
    argc--;
    wday = date.getUTCDay();
  } else {
    wday = date.getDay();
  }
  var wd1 = getDay(arguments[0]);
  var wd2 = argc == 2 ? getDay(arguments[1]) : wd1;
  if (wd1 == -1 || wd2 == -1) return false;
  if (wd1 <= wd2) return wd1 <= wday && wday <= wd2;
  return wd2 >= wday || wday >= wd1;
}
function dateRange() {
  function getMonth(name) {
    if (name in months) return months[name];
    return -1;
  }
  var date = new Date();
  var argc = arguments.length;
  if (argc < 1) return false;
  var isGMT = arguments[argc - 1] == "GMT";
  if (isGMT) argc--;
  if (argc == 1) {
    var tmp = parseInt(arguments[0], 10);
    if (isNaN(tmp)) return (isGMT ? date.getUTCMonth() : date.getMonth()) == getMonth(arguments[0]);
    if (tmp < 32) return (isGMT ? date.getUTCDate() : date.getDate()) == tmp;
    return (isGMT ? date.getUTCFullYear() : date.getFullYear()) == tmp;
  }
  var year = date.getFullYear();
  var date1, date2;
  date1 = new Date(year, 0, 1, 0, 0, 0);
  date2 = new Date(year, 11, 31, 23, 59, 59);
  var adjustMonth = false;
  for (var i = 0; i < argc >> 1; i++) {
    var tmp = parseInt(arguments[i], 10);
    if (isNaN(tmp)) {
      var mon = getMonth(arguments[i]);
      date1.setMonth(mon);
    } else if (tmp < 32) {
      adjustMonth = argc <= 2;
      date1.setDate(tmp);
    } else {
      date1.setFullYear(tmp);
    }
  }
  for (var i = argc >> 1; i < argc; i++) {
    var tmp = parseInt(arguments[i], 10);
    if (isNaN(tmp)) {
      var mon = getMonth(arguments[i]);
      date2.setMonth(mon);
    } else if (tmp < 32) {
      date2.setDate(tmp);
    } else {
      date2.setFullYear(tmp);
    }
  }
  if (adjustMonth) {
    date1.setMonth(date.getMonth());
    date2.setMonth(date.getMonth());
  }
  if (isGMT) {
    var tmp = date;
    tmp.setFullYear(date.getUTCFullYear());
    tmp.setMonth(date.getUTCMonth());
    tmp.setDate(date.getUTCDate());
    tmp.setHours(date.getUTCHours());
    tmp.setMinutes(date.getUTCMinutes());
    tmp.setSeconds(date.getUTCSeconds());
    date = tmp;
  }
  return date1 <= date2 ? date1 <= date && date <= date2 : date2 >= date || date >= date1;
}
function timeRange() {
  var argc = arguments.length;
  var date = new Date();
  var isGMT = false;
  if (argc < 1) return false;
  if (arguments[argc - 1] == "GMT") {
    isGMT = true;
    argc--;
  }
  var hour = isGMT ? date.getUTCHours() : date.getHours();
  var date1, date2;
  date1 = new Date();
  date2 = new Date();
  if (argc == 1) return hour == arguments[0];
  else if (argc == 2) return arguments[0] <= arguments[1] ? arguments[0] <= hour && hour <= arguments[1]
                                                          : arguments[1] >= hour || hour >= arguments[0];
  else {
    switch (argc) {
      case 6:
        date1.setSeconds(arguments[2]);
        date2.setSeconds(arguments[5]);
      case 4:
        var middle = argc >> 1;
        date1.setHours(arguments[0]);
        date1.setMinutes(arguments[1]);
        date2.setHours(arguments[middle]);
        date2.setMinutes(arguments[middle + 1]);
        if (middle == 2) {
          date2.setSeconds(59);
        }
        break;
      default:
        throw "timeRange: bad number of arguments";
    }
  }
  if (isGMT) {
    date.setFullYear(date.getUTCFullYear());
    date.setMonth(date.getUTCMonth());
    date.setDate(date.getUTCDate());
    date.setHours(date.getUTCHours());
    date.setMinutes(date.getUTCMinutes());
    date.setSeconds(date.getUTCSeconds());
  }
  return date1 <= date2 ? date1 <= date && date <= date2 : date2 >= date || date >= date1;
}
function findProxyForURL(url, host) {
  if (typeof FindProxyForURLEx == "function") return FindProxyForURLEx(url, host);
  if (typeof FindProxyForURL == "function") return FindProxyForURL(url, host);
  throw new Error("No function [FindProxyForURL] or [FindProxyForURLEx] found");
}
)JS";
}

}  // namespace CXHttp
