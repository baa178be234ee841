/* Test-only LD_PRELOAD shim: the process it is loaded into behaves as on a kernel before
 * 5.18, which knows no IFA_PROTO. Every RTM_NEWADDR that the process sends on a
 * NETLINK_ROUTE socket (sendto or sendmsg) loses its IFA_PROTO attribute, so the kernel
 * stores and reports no protocol for the address. Works only where the loader honours
 * LD_PRELOAD: a program without file capabilities, run as root in a test namespace. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

static __thread unsigned char g_out[65536];

static int IsRouteSocket(int fd)
{
    struct sockaddr_nl local;
    socklen_t size = sizeof local;
    int proto = 0;
    socklen_t protoSize = sizeof proto;
    memset(&local, 0, sizeof local);
    if (getsockname(fd, (struct sockaddr*)&local, &size) != 0 || local.nl_family != AF_NETLINK)
        return 0;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &proto, &protoSize) == 0 && proto == NETLINK_ROUTE;
}

/* Copies the messages in in[0..len) to g_out without IFA_PROTO in RTM_NEWADDR; returns
 * the new length, or 0 when they do not fit or are not whole messages. */
static size_t Strip(const unsigned char* in, size_t len)
{
    size_t at = 0, out = 0;
    while (at + sizeof(struct nlmsghdr) <= len) {
        const struct nlmsghdr* h = (const struct nlmsghdr*)(in + at);
        if (h->nlmsg_len < sizeof *h || at + h->nlmsg_len > len || out + NLMSG_ALIGN(h->nlmsg_len) > sizeof g_out)
            return 0;
        struct nlmsghdr* o = (struct nlmsghdr*)(g_out + out);
        const size_t fixed = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < fixed) {
            memcpy(o, h, h->nlmsg_len);
            out += NLMSG_ALIGN(h->nlmsg_len);
        } else {
            memcpy(o, h, fixed);
            size_t w = NLMSG_ALIGN(fixed), r = NLMSG_ALIGN(fixed);
            while (r + sizeof(struct rtattr) <= h->nlmsg_len) {
                const struct rtattr* a = (const struct rtattr*)((const unsigned char*)h + r);
                if (a->rta_len < sizeof *a || r + a->rta_len > h->nlmsg_len)
                    break;
                if (a->rta_type != IFA_PROTO) {
                    memcpy((unsigned char*)o + w, a, a->rta_len);
                    w += RTA_ALIGN(a->rta_len);
                }
                r += RTA_ALIGN(a->rta_len);
            }
            o->nlmsg_len = (unsigned)w;
            out += NLMSG_ALIGN(w);
        }
        at += NLMSG_ALIGN(h->nlmsg_len);
    }
    return out;
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen)
{
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "sendto");
    if (IsRouteSocket(fd)) {
        const size_t n = Strip(buf, len);
        if (n)
            return real(fd, g_out, n, flags, to, tolen) == (ssize_t)n ? (ssize_t)len : -1;
    }
    return real(fd, buf, len, flags, to, tolen);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags)
{
    static ssize_t (*real)(int, const struct msghdr*, int);
    static __thread unsigned char in[65536];
    if (!real)
        real = (ssize_t(*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
    if (IsRouteSocket(fd)) {
        size_t len = 0, i;
        for (i = 0; i < msg->msg_iovlen; ++i) {
            if (len + msg->msg_iov[i].iov_len > sizeof in)
                return real(fd, msg, flags);
            memcpy(in + len, msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len);
            len += msg->msg_iov[i].iov_len;
        }
        const size_t n = Strip(in, len);
        if (n) {
            struct iovec one = {g_out, n};
            struct msghdr copy = *msg;
            copy.msg_iov = &one;
            copy.msg_iovlen = 1;
            return real(fd, &copy, flags) == (ssize_t)n ? (ssize_t)len : -1;
        }
    }
    return real(fd, msg, flags);
}
