#pragma once
// The names of every voice file the console plays, as the tests expect them in "swav".
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> VoiceFileNames() {
    std::vector<std::string> names = {"叮咚.wav",
                                      "微信支付.wav",
                                      "支付宝支付.wav",
                                      "元.wav",
                                      "有客户端购买商品.wav",
                                      "号机点购商品.wav",
                                      "十.wav",
                                      "百.wav",
                                      "千.wav",
                                      "点.wav",
                                      "jd.wav"};
    for (char c = '0'; c <= '9'; ++c)
        names.push_back(std::string{c, c} + ".wav");
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back(std::string{c} + ".wav");
    return names;
}

}  // namespace testing_support
