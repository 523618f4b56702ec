#!/usr/bin/env python3
"""Writes src/script/setup.sql, the installer's built-in setup script, from the tables below.

This is the one source of the script's data: the committed setup.sql is this script's output
(a test compares the two), the build embeds setup.sql, and the Python tests read their table
names and row counts from it. The script refuses to write text that would not reach the server
intact:

* every literal must be representable in GBK (the build converts the file to GBK);
* no literal may hold the byte 0x5C or 0x27 in GBK: the server reads the script as latin1,
  where 0x5C starts an escape and 0x27 ends the literal, so a GBK character with such a
  trail byte would be stored corrupted (the one intended escape is the line feed written
  as \\n in a group caption);
* every text fits its column's varchar width in GBK bytes, as the CREATE statement below
  gives it, and every row has one value per column;
* captions are unique within their subsystem, catalogue keys strictly ascending, and the
  split of qxlist into statements leaves no row over.

Usage: scripts/generate_setup_sql.py [OUTPUT]   (default: src/script/setup.sql)
"""

import pathlib
import sys

HOST = "qxbuild"
ZERO_DATE = "0000-00-00 00:00:00"


class Null:
    """The SQL NULL; bare numbers are ints, texts are str."""


NULL = Null()

# ----------------------------------------------------------------------------------------------
# Table definitions: (name, column lines, key lines), written exactly as the CREATE statements.

BOOKKEEPING = [
    "`updateby` varchar(20) DEFAULT NULL",
    "`version` int(2) DEFAULT NULL",
    "`updatedate` datetime DEFAULT NULL",
]


def catalogue_columns(roleid_line):
    return [
        roleid_line,
        "`xt_no` varchar(6) NOT NULL",
        "`S_MODEL` varchar(20) NOT NULL",
        "`S_DESC` varchar(30) DEFAULT NULL",
        "`S_ADD` varchar(1) DEFAULT NULL",
        "`S_MODIFY` varchar(1) DEFAULT NULL",
        "`S_DEL` varchar(1) DEFAULT NULL",
        "`S_BROWSE` varchar(1) DEFAULT NULL",
        "`S_CLASS` int(10) DEFAULT NULL",
        "`S_NAME` varchar(40) DEFAULT NULL",
    ] + BOOKKEEPING


TABLES = {
    "qx_right": (
        [
            "`docid` varchar(6) NOT NULL",
            "`roleid` varchar(3) NOT NULL",
            "`selectjs` tinyint(1) DEFAULT '0'",
        ]
        + BOOKKEEPING,
        ["PRIMARY KEY (`docid`,`roleid`)"],
    ),
    "qx_rolessubsys": (
        [
            "`roleid` varchar(6) NOT NULL",
            "`xt_no` varchar(2) NOT NULL",
            "`selext` tinyint(1) DEFAULT '0'",
        ]
        + BOOKKEEPING,
        ["PRIMARY KEY (`roleid`,`xt_no`)"],
    ),
    "qx_subsystem": (
        [
            "`xt_no` varchar(2) NOT NULL",
            "`xt_name` varchar(40) DEFAULT NULL",
            "`xt_memo` varchar(50) DEFAULT NULL",
            "`uactive` tinyint(1) DEFAULT '1'",
        ]
        + BOOKKEEPING,
        ["PRIMARY KEY (`xt_no`)"],
    ),
    "qxlist": (
        catalogue_columns("`roleid` varchar(6) DEFAULT NULL"),
        ["PRIMARY KEY (`xt_no`,`S_MODEL`)"],
    ),
    "qxroles": (
        catalogue_columns("`roleid` varchar(6) NOT NULL"),
        ["PRIMARY KEY (`roleid`,`xt_no`,`S_MODEL`)", "KEY `roleid` (`S_MODEL`)"],
    ),
    "roles": (
        [
            "`roleid` varchar(3) NOT NULL",
            "`RoleName` varchar(20) NOT NULL",
            "`ReMark` varchar(100) DEFAULT NULL",
        ]
        + BOOKKEEPING,
        [
            "PRIMARY KEY (`roleid`)",
            "UNIQUE KEY `PK_Roles_RoleI` (`roleid`)",
            "UNIQUE KEY `UI_PrivRole_01` (`RoleName`)",
        ],
    ),
}

# ----------------------------------------------------------------------------------------------
# Roles, subsystems and document rights.

ROLE_CODES = ["10", "11", "12", "13", "14", "15"]

ROLES = [
    ("10", "系统管理员", "权限设置，基础资料设置", NULL, 1, NULL),
    ("11", "住院医生", "书写病历", NULL, 1, NULL),
    ("12", "住院护士", "住院护士，书写护理病历", NULL, 1, NULL),
    ("13", "质控员", "质控员", "", 1, ZERO_DATE),
    ("14", "主任医师", "主任医师(上级)，修改病历，签名", "", 1, ZERO_DATE),
    ("15", "病案管理", "病案管理人员,归档,封存", "", 1, ZERO_DATE),
]

# xt_no, xt_name, xt_memo, updateby, version, updatedate (uactive is 1 everywhere)
SUBSYSTEMS = [
    ("01", "门诊挂号系统", NULL, NULL, NULL, NULL),
    ("02", "门诊收费系统", NULL, NULL, NULL, NULL),
    ("03", "门诊医生工作站", NULL, NULL, NULL, NULL),
    ("04", "门诊药房发药系统", NULL, NULL, NULL, NULL),
    ("05", "门诊护士工作站", NULL, NULL, NULL, NULL),
    ("06", "药库药房管理系统", NULL, NULL, NULL, NULL),
    ("07", "检验科管理系统", NULL, NULL, NULL, NULL),
    ("08", "系统设置", NULL, NULL, NULL, NULL),
    ("09", "住院登记收费系统", NULL, NULL, NULL, NULL),
    ("10", "住院医生工作站", NULL, NULL, NULL, NULL),
    ("11", "住院护士工作站", NULL, NULL, NULL, NULL),
    ("12", "住院病历管理系统", NULL, NULL, NULL, NULL),
    ("13", "住院药房发药系统", NULL, NULL, NULL, NULL),
    ("14", "综合统计查询", NULL, NULL, NULL, NULL),
    ("15", "社区卫生信息管理系统", NULL, NULL, NULL, NULL),
    ("16", "超声检查系统", "", "", 0, ZERO_DATE),
    ("20", "社区健康管理系统(基础版)", "001", "", 0, ZERO_DATE),
    ("21", "社区健康管理系统(标准版)", "001", NULL, 1, NULL),
    ("32", "财务管理系统", "", "", NULL, NULL),
]

DOCUMENTS = ["106108", "119001", "421001", "999"]
SELECTED_DOCUMENTS = {("421001", "14"), ("999", "10")}

# ----------------------------------------------------------------------------------------------
# The function catalogue: per subsystem, runs of (group, group caption, usual flags, functions).
# A function line is "code caption [flags]"; flags there override the run's usual pattern.
# Flag letters: Y/N the text, - NULL, e the empty text.

CATALOGUE = {
    "01": [
        (10, "挂号系统", "NNNN", """
            1001 门诊挂号
            1002 挂号查询 ---N
            1003 挂号日报表 ---N
            1004 退号处理
        """),
    ],
    "02": [
        (10, "门诊收费", "NNNN", """
            1001 门诊划价收费
            1002 门诊退费
            1003 发票重打
            1004 收费员交款结账
            1005 收费明细查询 ---N
        """),
        (20, "收费统计", "---N", """
            2001 收费日报表
            2002 收费月报表
            2003 收费员工作量统计
            2004 科室收入统计
            2005 医生收入统计
            2006 收费项目汇总
            2007 发票使用情况查询
            2008 退费明细统计
            2009 医保收费统计
            2010 门诊人次统计
            2011 药品收入统计
            2012 年度收入汇总
        """),
        (40, "基础资料", "NNNN", """
            4001 收费项目维护
            4002 药品字典维护
            4003 科室字典维护
            4004 医生字典维护
            4005 病人类别设置
            4006 费用类别设置
            4007 发票类别设置
            4008 付款方式设置
            4009 医保目录对照
            4010 诊疗项目维护
            4011 材料字典维护
            4012 收费员资料维护
        """),
        (50, "系统设置", "---N", """
            5001 系统参数设置
            5002 操作员权限设置 NNNN
            5003 发票号段设置
            5004 数据备份
        """),
        (60, "进货管理", "NNNN", """
            6001 药品入库
            6002 药品退货
            6003 药品调价
            6004 入库单查询 ---N
            6005 进货统计 ---N
            6007 供应商往来账查询 ---N
        """),
        (70, "门诊发药", "---N", """
            7001 门诊处方发药
        """),
        (80, "库存管理", "---N", """
            8001 库存查询
            8002 库存盘点
            8003 药品有效期查询
            8004 库存报警查询
        """),
    ],
    "03": [
        (10, "01.医疗服务管理", "---N", """
            1001 门诊接诊 NNNN
            1002 候诊病人列表
            1003 就诊历史查询
            1004 检查检验结果查看
            1005 门诊病历书写 NNNN
        """),
        (20, "02.健康档案及体检", "---N", """
            2001 健康档案查询
            2002 健康档案建立 NNNN
            2003 体检报告查看
            2004 体检登记 NNNN
            2005 体检结果统计
        """),
        (30, "03.医学资料维护", "NNNN", """
            3001 疾病诊断字典维护
            3002 常用处方维护
            3003 协定处方维护
            3004 病历模板维护
            3005 医嘱套餐维护
            3006 检查项目维护
            3007 检验项目维护
            3008 药品用法维护
            3009 用药频次维护
            3010 主诉常用语维护
            3011 个人常用药维护
            3012 药品说明书查询 ---N
        """),
        (40, "04.系统设置", "---N", """
            4001 工作站参数设置
            4002 诊室设置
            4003 打印格式设置
            4004 处方格式设置
            4005 修改登录密码
            4006 医生排班查看
            4007 候诊叫号设置
        """),
        (50, "05.查询与统计", "---N", """
            5001 处方查询及作废 --NN
            5002 门诊日志查询
            5003 医生工作量统计
            5004 传染病报告查询
            5005 门诊抗菌药物处方比例统计
            5006 门诊诊断统计
            5007 处方金额统计
        """),
    ],
    "04": [
        (10, "门诊发药", "---N", """
            1001 门诊处方发药
            1002 发药明细查询
        """),
    ],
    "06": [
        (10, "出仓管理", "---N", """
            1002 药品出库 NNNN
            1003 出库单查询
            1006 出库汇总统计
        """),
        (20, "进货管理", "---N", """
            2001 采购入库 NNNN
            2002 采购退货 NNNN
            2003 入库单查询
            2004 采购计划查询
            2005 供应商供货统计
            2006 发票入账查询
            2007 应付款查询
        """),
        (30, "仓库管理", "---N", """
            3001 库存盘点 NNNN
            3002 库存查询
            3003 库存上下限报警
            3004 近效期药品查询
            3005 滞销药品查询
            3006 药品进销存明细
            3007 批号库存查询
            3008 盘点盈亏查询
            3009 调价记录查询
            3010 药品分布查询
            3011 库存金额汇总
            3012 药品报损 NNNN
            3013 药品调价 NNNN
            3015 药品货位调整 -N-N
            3016 药房请领 NNNN
        """),
        (40, "基本资料", "NNNN", """
            4001 药品字典维护
            4002 药品分类维护
            4003 药品剂型维护
            4004 生产厂家维护
            4005 供应商维护
            4006 药品单位维护
            4007 药品用法维护
            4008 库房设置
            4009 领药科室设置
            4011 药品价格查询 ---N
            4013 入库方式设置
            4014 出库方式设置
            4015 药品别名维护
        """),
        (50, "统计报表", "---N", """
            5001 进销存月报表
            5002 入库汇总表
            5003 出库汇总表
            5004 科室用药统计
            5009 药品消耗排名
            5010 麻醉药品和精神药品使用统计
            5011 库存金额月报 -e-N
        """),
        (60, "系统设置", "---N", """
            6001 系统参数设置
            6002 单据格式设置
            6003 月末结账
            6004 操作员权限设置 NNNN
            6006 数据备份
            6007 修改登录密码
        """),
    ],
    "08": [
        (10, "1,参数设置", "---N", """
            1001 医院基本信息
            1002 系统参数设置
            1003 打印机设置
            1004 票据设置
            1005 数据库连接设置
            1006 工作站注册
        """),
        (20, "2,基本资料设置", "NNNN", """
            2001 基本资料查询 ---N
            2002 科室设置
            2003 职工设置
            2004 病区设置
            2005 收费项目设置
            2006 疾病编码设置
        """),
        (30, "3,权限设置", "NNNN", """
            3001 操作员权限设置
        """),
    ],
    "09": [
        (10, "1,住院系统", "NNNN", """
            1001 入院登记
            1002 预交金管理
            1003 出院结算
            1004 费用补录
        """),
        (20, "2,单据处理", "---N", """
            2001 预交金收据重打
            2002 结算发票重打
            2003 费用清单打印
        """),
        (30, "3,住院统计", "---N", """
            3001 在院病人查询
            3002 出院病人查询
            3003 住院收入日报
            3004 科室收入统计
            3005 预交金统计
        """),
        (40, "4,医疗保险表格", "---N", """
            4001 医保结算单
            4002 医保费用明细表
            4003 医保月度汇总表
            4004 医保对账表
            4005 医保病人登记表
            4006 医保超限费用表
        """),
    ],
    "10": [
        (10, "1,病人管理", "---N", """
            1001 医嘱录入 NNNN
            1002 病人一览
            1003 会诊申请 NNNN
            1004 病人费用查询
            1005 病人信息查询
            1006 出院病人查询
            1007 危急值查看
        """),
        (20, "2,医学数据", "---N", """
            2001 检验报告查看
            2002 检查报告查看
            2003 医嘱历史查询
            2004 药品信息查询
            2005 疾病诊断查询
            2006 手术编码查询
            2007 护理记录查看
            2008 体温单查看
            2009 合理用药查询
        """),
        (30, "3,基础数据设置", "NNNN", """
            3001 医嘱模板维护
            3002 常用医嘱维护
            3003 成套医嘱维护
            3004 个人常用药维护
            3005 诊断常用语维护
            3006 医嘱频次维护
        """),
        (40, "4,病案管理", "---N", """
            4001 病案首页浏览
        """),
        (50, "5,报表统计", "---N", """
            5001 医生工作量统计
            5002 科室医嘱统计
            5003 住院抗菌药物使用强度统计
        """),
    ],
    "11": [
        (10, "1,病人管理", "---N", """
            1001 床位一览
            1002 病人入科安排
        """),
        (20, "2,日常工作", "---N", """
            2001 医嘱审核
            2002 医嘱执行
            2003 执行单打印
            2004 药品请领
            2005 体温单录入
            2006 护理记录
            2007 费用记账
            2008 病人转床
            2009 出院通知
            2010 护理交班
            2011 病区费用查询
        """),
        (30, "3,住院登记查询", "---N", """
            3001 在区病人查询
            3002 出区病人查询
        """),
    ],
    "12": [
        (10, "系统设置", "NNNN", """
            1001 文档目录设置
            1002 患者事件必要文档
            1003 简单元素维护
            1004 病历质量评分设置
            2001 医疗机构设置
            2002 病区及床位设置
            2003 科室资料设置
            2004 医生资料设置
            3001 病历模板设置
            3002 小模板设置
            3003 典型入院病历
            4001 病历纸张设置
            5001 权限角色设置
            5002 使用权限设置
        """),
        (60, "统计报表", "---N", """
            6001 住院登记簿
        """),
        (80, "病人管理", "---N", """
            8001 增加病人 NNNN
            8002 办理出院
            8003 申请归档
            8004 患者事件 NNNN
            8005 医生交班
            8006 患者转科
            8007 病情修改
        """),
    ],
    "14": [
        (10, "1,住院单据查询", "---N", """
            1001 预交金单据查询
            1002 结算单据查询
            1003 住院费用清单查询
        """),
        (20, "2,住院统计报表", "---N", """
            2001 住院收入日报表
            2002 住院收入月报表
            2003 科室住院收入统计
            2004 出院病人费用统计
            2005 病区床位使用统计
            2007 住院医生工作量统计
            2009 住院人次统计
        """),
        (40, "3,医疗保险表格", "---N", """
            4001 医保住院结算汇总
            4002 医保门诊结算汇总
            4003 医保统筹基金支付情况统计
            4004 医保病人费用明细
            4005 医保月度申报表
            4006 医保拒付费用统计
        """),
        (50, "4,门诊收费报表", "---N", """
            5001 门诊收费日报表
            5002 门诊收费月报表
            5003 门诊科室收入统计
            5004 门诊医生收入统计
            5005 收费员交款汇总
            5006 门诊人次统计
            5007 门诊处方统计
            5008 门诊退费统计
            5009 发票使用统计
            5010 门诊挂号统计
            5011 门诊检查收入统计
            5012 门诊药品收入统计
            5013 门诊收入年报表
        """),
        (60, "5,药库管理报表", "---N", """
            6001 药品进销存报表
            6002 药品入库汇总
            6003 药品出库汇总
            6004 药品库存报表
            6005 药品盘点报表
            6006 药品调价报表
            6007 药品报损报表
            6008 科室用药排名
            6009 供应商供货汇总
        """),
    ],
    "15": [
        (10, "全科医疗", "---N", """
            100101 门诊接诊 NNNN
            100102 门诊处方 NNNN
            100103 门诊病历 NNNN
            100104 检查申请单 -NNN
            100105 检验申请单 -NNN
            100106 治疗单 -NNN
            100107 候诊病人查询
            100108 就诊记录查询
            100109 处方查询
            100110 检查结果查看
            100111 检验结果查看
            100112 门诊日志
            100113 转诊记录查询
            100114 慢病随访提醒
            100115 健康档案调阅
            100116 家庭出诊登记 NNNN
            100117 双向转诊登记 NNNN
            100118 会诊记录 NNNN
            100119 门诊工作量统计
            100120 门诊诊断统计
            100121 门诊收入统计
            100122 处方用药统计
            100123 抗菌药物使用统计
            100124 门诊传染病报告查询
            100302 中医体质辨识查询
            100401 家庭医生签约 NNNN
            100409 签约服务记录 NNNN
        """),
        (11, "健康档案", "NNNN", """
            110101 个人基本信息建档
            110102 家庭档案建立
            110103 健康体检表
            110104 重点人群登记
            110105 既往史登记
            110106 家族史登记
            110107 过敏史登记
            110108 生活方式记录
            110201 档案迁入
            110202 档案迁出
            110203 档案注销
            110204 档案合并
            110205 档案信息变更
            110206 居民死亡登记
            110207 户籍信息维护
            110208 接诊记录
            110209 健康问题记录
            110301 档案借阅登记
            110302 个人档案查询 ---N
            110303 家庭档案查询 ---N
            110304 体检记录查询 ---N
            110305 档案批量打印
            110306 建档率统计 ---N
            110307 重点人群统计 ---N
            110308 档案质量核查
            110309 档案复核
            110310 档案使用率统计 ---N
            110311 档案编号调整
            110401 居民健康卡发放
            110402 健康卡查询 ---N
            110412 居民健康自评
            110414 档案数据导入
        """),
        (12, "儿童保健", "---N", """
            120101 新生儿建档 NNNN
            120102 新生儿家庭访视 NNNN
            120103 新生儿访视查询
            120104 儿童健康检查 NNNN
            120105 儿童体检查询
            120106 儿童生长曲线
            120201 儿童保健卡查询
            120301 体弱儿登记 NNNN
            120303 体弱儿随访查询
            120304 体弱儿结案查询
            120305 体弱儿专案统计
            120401 营养性疾病登记 NNNN
            120402 营养性疾病查询
            120405 儿童贫血统计
            120407 儿童佝偻病统计
            120408 儿童低体重统计
            120409 儿童肥胖统计
            120501 托幼机构登记 NNNN
            120503 入托体检 NNNN
            120508 托幼体检统计
        """),
        (13, "妇女保健", "---N", """
            130101 孕产妇档案查询
            130109 孕早期检查查询
            130110 孕中期检查查询
            130111 孕晚期检查查询
            130112 高危孕妇查询
            130113 产后访视查询
            130114 产后42天检查查询
            130115 孕产妇系统管理率统计
            130201 孕产妇建册 NNNN
            130202 产前检查登记 NNNN
            130204 高危孕产妇专案管理查询
            130207 孕妇转诊查询
            130208 孕产妇死亡查询
            130209 出生缺陷查询
            130301 分娩登记 NNNN
            130309 分娩记录查询
            130501 妇女病普查查询
            130509 宫颈癌筛查统计
            130510 乳腺癌筛查统计
            130511 妇科病患病率统计
            130512 普查覆盖率统计
            130601 婚前保健查询
            130606 婚检统计
            130701 计划生育服务查询
            130708 避孕措施统计
            130709 节育手术统计
            130801 妇女病普查登记 NNNN
            130802 宫颈癌筛查登记 NNNN
            130803 筛查结果查询
            130804 乳腺癌筛查登记 NNNN
            130901 更年期保健登记 NNNN
            130907 更年期保健查询
            130908 更年期随访查询
            130909 更年期保健统计
            131001 孕产妇保健季报
            131002 孕产妇保健年报
        """),
        (14, "疾病控制", "---N", """
            140101 传染病报告登记 NNNN
            140102 传染病报告查询
            140103 传染病报告统计
            140105 传染病疫情分析
            140202 预防接种记录查询
            140203 接种率统计
            140204 疫苗出入库查询
            140208 接种异常反应查询
            140209 漏种儿童查询
            140306 结核病人管理查询
            140314 结核病督导统计
            140412 艾滋病随访查询
            140413 艾滋病检测统计
            140514 狂犬病暴露处置查询
            140515 狂犬疫苗接种统计
            140614 地方病监测查询
            140615 地方病防治统计
            140701 突发公共卫生事件报告查询
            140702 突发事件报告统计
            140703 应急物资查询
            140805 死因监测查询
            140809 死因监测统计
            140901 慢性病监测查询
            140902 肿瘤发病查询
            140903 心脑血管事件查询
            141002 职业病报告查询
            141101 学校卫生监测查询
            141103 学生常见病统计
            141202 病媒生物监测查询
        """),
        (15, "疾病管理", "NNNN", """
            150101 高血压患者登记
            150102 高血压患者随访
            150110 高血压管理查询 ---N
            150115 高血压患者血压控制率统计 ---N
            150201 糖尿病患者登记
            150202 糖尿病患者随访
            150302 重性精神疾病患者管理查询 ---N
            150401 肿瘤患者登记
            150402 肿瘤患者随访
        """),
        (16, "统计分析", "---N", """
            1601 社区人口统计
            1602 健康档案统计
            1603 社区门诊量统计
            1604 儿童保健工作统计
            1605 孕产妇健康管理服务工作统计
            1606 预防接种工作统计
            1607 传染病发病统计
            1608 慢性病患者健康管理工作统计
            1609 老年人健康管理统计
            1610 健康教育活动统计
            1611 家庭医生签约统计
            1612 医生工作量汇总
            1613 社区收入统计
            1614 基本公共卫生服务项目考核
            1615 卫生服务月报表
            1616 卫生服务年报表
        """),
        (17, "医学库维护", "NNNN", """
            1701 疾病字典维护
            1702 药品字典维护 N--N
            1703 诊疗项目维护
            1704 检验项目维护
            1705 检查项目维护
            1706 疫苗字典维护
            1707 健康教育资料维护
            1708 医学常用语维护
        """),
        (18, "模板维护", "NNNN", """
            1801 病历模板维护
            1802 体检模板维护
            1803 随访表模板维护
        """),
        (19, "系统设置", "NNNN", """
            1900 机构信息设置
            1901 系统参数设置 ---N
            1902 科室设置
            1903 人员设置
            1904 操作员权限设置
            1905 行政区划设置
            1906 责任医生团队设置
            1907 操作日志查询 ---N
            1908 修改登录密码
        """),
        (30, "老年人健康管理", "NNNN", """
            3001 老年人健康管理查询 ---N
            3002 老年人体检登记
            3003 老年人健康评估
            3004 老年人健康随访
        """),
        (10, "家庭病床", "NNNN", """
            3101 家庭病床登记
        """),
    ],
    "20": [
        (11, "居民健康档案", "NNNN", """
            1101 个人健康档案
            1102 健康档案查询 ---N
            1103 家庭健康档案
            1104 健康体检记录
        """),
        (12, "健康教育", "NNNN", """
            1201 健康教育活动记录
            1202 健康教育资料发放
            1203 健康知识讲座登记
        """),
        (13, "儿童保健", "NNNN", """
            1301 新生儿家庭访视
            1302 婴幼儿健康检查
            1303 学龄前儿童体检
            1304 体弱儿管理
        """),
        (14, "孕产妇保健", "NNNN", """
            1401 孕早期健康管理
            1402 孕中晚期随访
            1403 产后访视
            1404 产后42天检查
        """),
        (15, "老年人健康指导", "NNNN", """
            1501 老年人健康体检
            1502 老年人生活自理能力评估
            1503 中医体质辨识
        """),
        (16, "预防接种", "NNNN", """
            1601 接种档案
            1602 接种登记
            1603 疫苗库存管理
            1604 接种预约通知
            1605 异常反应登记
        """),
        (17, "传染病管理", "NNNN", """
            1701 传染病报告卡
            1702 传染病订正报告
            1703 突发公共卫生事件相关信息报告
            1704 传染病随访管理
        """),
        (18, "高血压管理", "NNNN", """
            1801 高血压患者档案
            1802 高血压患者随访服务记录
        """),
        (19, "2型糖尿病管理", "NNNN", """
            1901 糖尿病患者档案
            1902 糖尿病患者随访服务记录
        """),
        (20, "重性精神疾病管理", "NNNN", """
            2001 重性精神疾病患者健康档案
            2002 重性精神疾病患者随访服务记录
        """),
        (21, "数据上传", "e--N", """
            2101 上传日志查询
            2102 档案数据上传 NNNN
        """),
        (22, "设置管理", "NNNN", """
            2201 系统参数设置 ---N
            2202 机构设置
            2203 科室设置
            2204 人员设置
            2205 用户权限设置
            2206 行政区划设置
            2207 居委会设置
            2208 责任医生设置
        """),
        (23, "全科医疗", "NNNN", """
            2209 门诊接诊
        """),
        (22, "设置管理", "NNNN", """
            2210 数据字典维护 eeeN
            2211 随访表格设置 -e-N
            2212 体检项目设置 ee-N
            2213 疫苗字典维护
            2214 疾病字典维护
            2215 药品字典维护
            2216 收费项目维护
            2217 健康教育资料维护
            2218 随访计划设置
            2219 档案编号规则设置
            2220 打印格式设置
            2221 数据备份与恢复
            2222 操作日志管理
            2223 修改登录密码
            2224 家庭医生团队设置
            2225 签约服务包设置
        """),
        (22, "全科医疗", "NNNN", """
            2226 门诊处方 YYYY
            2227 门诊病历 YYYY
            2228 检查检验申请 YYYY
            2229 门诊收费
            2230 门诊退费
            2231 家庭出诊
            2232 双向转诊
        """),
        (22, "设置管理", "---N", """
            2240 系统版本信息
        """),
        (23, "全科医疗", "NNNN", """
            2251 家庭医生签约
            2252 签约服务记录
        """),
        (23, "计生管理", "YYYY", """
            2301 育龄妇女登记
            2302 计划生育服务记录
            2303 流动人口计划生育服务管理
            2304 计生药具发放
        """),
        (24, "残疾系统管理", "NNNN", """
            2401 残疾人登记
            2402 残疾人康复训练
            2403 残疾人随访
            2404 康复需求评估
            2405 辅助器具发放
            2406 残疾人信息变更
        """),
        (25, "社区诊断", "---N", """
            2501 社区人口构成分析
            2502 社区疾病谱分析
            2503 死因顺位分析
            2504 慢性病患病率分析
            2505 危险因素分析
            2506 卫生资源分析
            2507 卫生服务利用分析
            2508 居民健康状况报告
            2509 重点人群分布
            2510 传染病发病趋势
            2511 社区卫生需求分析
            2512 社区诊断报告
        """),
        (26, "卫生监督协\n管", "NNNN", """
            2601 卫生监督巡查登记
            2602 食源性疾病及食品安全信息报告
        """),
        (27, "社区医生医疗统计", "---N", """
            2701 医生门诊量统计
            2702 医生处方统计
            2703 医生收入统计
            2704 医生随访量统计
            2705 医生工作量汇总 eeeN
        """),
        (28, "考核统计报表", "---N", """
            2801 健康档案考核表
            2802 慢病管理考核表
            2803 儿童保健考核表
            2804 孕产妇保健考核表
            2805 预防接种考核表
            2806 基本公共卫生服务考核汇总
        """),
    ],
    "25": [
        (10, "门诊医疗", "NNNN", """
            1001 门诊接诊
            1002 门诊处方开具
        """),
        (20, "统计报表", "---N", """
            2001 门诊日志
            2002 门诊工作量统计
            2003 处方统计
        """),
        (30, "医疗维护", "NNNN", """
            3001 疾病诊断维护
            3002 常用处方维护
            3003 协定处方维护
            3004 病历模板维护
            3005 药品字典维护
            3006 诊疗项目维护
            3007 检查项目维护
            3008 检验项目维护
            3009 药品用法维护
            3010 用药频次维护
            3011 医嘱常用语维护
        """),
        (40, "医学助手", "NNNN", """
            4001 药品说明书库
            4002 疾病诊疗知识库
            4003 药物配伍禁忌
        """),
        (50, "设置", "NNNN", """
            5001 工作站参数设置
            5002 诊室设置
            5003 医生设置
            5004 科室设置
            5005 处方格式设置
            5006 打印机设置
            5007 用户权限设置
            5008 修改登录密码
        """),
    ],
}

# Subsystems whose catalogue rows carry '', 0 and the zero date instead of three NULLs.
DATED_SUBSYSTEMS = {"12", "25"}

# qxlist goes in four statements: last key of each.
CATALOGUE_SPLIT = [("09", "4006"), ("15", "120102"), ("20", "1902"), ("25", "5008")]

# Rights of each role on the functions of subsystem '12', roles '10' to '15'.
ROLE_RIGHTS = {
    "1001": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "1002": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "1003": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "1004": "YYYY NNNN NNNN NNNN NNNN YYYY",
    "2001": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "2002": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "2003": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "2004": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "3001": "NNNY YYNY NNNN NNNN YYNN NNNN",
    "3002": "NYNY YYNY NNNN NNNN YYNN NNNN",
    "3003": "NNNY YYNY NNNN NNNN YYNN NNNN",
    "4001": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "5001": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "5002": "YYYY NNNN NNNN NNNN NNNN NNNN",
    "6001": "---Y ---Y ---N ---N ---Y ---N",
    "8001": "NNNN YYYY NNNN NNNN YYYY NNNN",
    "8002": "---N ---Y ---Y ---N ---Y ---N",
    "8003": "---N ---Y ---N ---N ---Y ---N",
    "8004": "NNNN YYYY NNNN NNNN YYYY NNNN",
    "8005": "---N ---Y ---N ---N ---Y ---N",
    "8006": "---N ---Y ---N ---N ---Y ---N",
    "8007": "---N ---Y ---Y ---N ---Y ---N",
}

# ----------------------------------------------------------------------------------------------


def fail(message):
    sys.exit(f"generate_setup_sql: {message}")


def flag_values(pattern):
    if len(pattern) != 4 or any(c not in "YN-e" for c in pattern):
        fail(f"bad flag pattern {pattern!r}")
    return [NULL if c == "-" else "" if c == "e" else c for c in pattern]


def column_widths(table):
    """Per column, the varchar width in bytes, or None for a column that is not text."""
    widths = []
    for column in TABLES[table][0]:
        type_name = column.split()[1]
        widths.append(int(type_name[8:-1]) if type_name.startswith("varchar(") else None)
    return widths


def literal(value, max_bytes=None):
    """A value as the script writes it; texts are checked for what the server would mangle."""
    if value is NULL:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    try:
        encoded = value.encode("gbk")
    except UnicodeEncodeError:
        fail(f"{value!r} cannot be written in GBK")
    if max_bytes is not None and len(encoded) > max_bytes:
        fail(f"{value!r} takes {len(encoded)} bytes in GBK, more than {max_bytes}")
    if b"\\" in encoded or b"'" in encoded:
        fail(f"{value!r} holds a backslash or quote byte in GBK; choose other wording")
    if "\r" in value:
        fail(f"{value!r} holds a carriage return")
    return "'" + value.replace("\n", "\\n") + "'"


def catalogue_rows():
    rows = []
    for xt_no, runs in CATALOGUE.items():
        captions = set()
        for group, group_name, usual, functions in runs:
            for line in functions.strip().splitlines():
                parts = line.split()
                if len(parts) not in (2, 3) or not parts[0].isdigit():
                    fail(f"bad function line {line!r} in subsystem {xt_no}")
                code, caption = parts[0], parts[1]
                flags = parts[2] if len(parts) == 3 else usual
                if caption in captions:
                    fail(f"caption {caption!r} twice in subsystem {xt_no}")
                captions.add(caption)
                rows.append((xt_no, code, caption, flag_values(flags), group, group_name))
    keys = [(r[0], r[1]) for r in rows]
    if keys != sorted(keys) or len(set(keys)) != len(keys):
        fail("catalogue is not in strictly ascending key order")
    return rows


def bookkeeping(xt_no):
    return ["", 0, ZERO_DATE] if xt_no in DATED_SUBSYSTEMS else [NULL, NULL, NULL]


def row_line(table, values):
    widths = column_widths(table)
    if len(values) != len(widths):
        fail(f"a {table} row has {len(values)} values for {len(widths)} columns: {values!r}")
    return "  (" + ", ".join(literal(v, n) for v, n in zip(values, widths)) + ")"


def insert_lines(table, rows):
    """One INSERT statement: every row line ends with a comma except the last."""
    lines = [f"INSERT INTO {table} VALUES"]
    for i, row in enumerate(rows):
        lines.append(row + (";" if i == len(rows) - 1 else ","))
    return lines


def section(table, statements):
    columns, keys = TABLES[table]
    body = [f"  {c}," for c in columns] + [f"  {k}," for k in keys]
    body[-1] = body[-1][:-1]
    lines = ["-- ", f"-- Table structure for table  {table}", "-- ", ""]
    lines.append(f"DROP TABLE IF EXISTS {table};")
    lines += [f"CREATE TABLE `{table}` ("] + body + [") ENGINE=InnoDB DEFAULT CHARSET=latin1;"]
    lines += ["", "-- ", f"-- Dumping data for table {table}", "-- ", ""]
    lines.append(f"LOCK TABLES {table} WRITE;")
    for rows in statements:
        lines += insert_lines(table, rows)
    lines += ["UNLOCK TABLES;", ""]
    return lines


def script_lines():
    catalogue = catalogue_rows()
    by_key = {(r[0], r[1]): r for r in catalogue}

    right_rows = [
        row_line("qx_right", [doc, role, int((doc, role) in SELECTED_DOCUMENTS), NULL, NULL, NULL])
        for doc in DOCUMENTS
        for role in ROLE_CODES
    ]
    link_rows = [row_line("qx_rolessubsys", [role, "12", 1, NULL, NULL, NULL]) for role in ROLE_CODES]
    subsystem_rows = [
        row_line("qx_subsystem", [xt_no, name, memo, 1, by, version, date])
        for xt_no, name, memo, by, version, date in SUBSYSTEMS
    ]
    role_rows = [row_line("roles", list(r)) for r in ROLES]

    list_statements, start = [], 0
    for last in CATALOGUE_SPLIT:
        end = [(r[0], r[1]) for r in catalogue].index(last) + 1
        list_statements.append(
            [
                row_line("qxlist", ["14", x, m, d, *flags, g, n, *bookkeeping(x)])
                for x, m, d, flags, g, n in catalogue[start:end]
            ]
        )
        start = end
    if start != len(catalogue):
        fail("the catalogue split leaves rows over")

    role_function_rows = []
    for index, role in enumerate(ROLE_CODES):
        for model, rights in ROLE_RIGHTS.items():
            _, _, caption, catalogue_flags, group, group_name = by_key[("12", model)]
            flags = flag_values(rights.split()[index])
            if [f is NULL for f in flags] != [f is NULL for f in catalogue_flags]:
                fail(f"role {role} has a right on {model} that the function does not have")
            role_function_rows.append(
                row_line(
                    "qxroles",
                    [role, "12", model, caption, *flags, group, group_name, NULL, NULL, NULL],
                )
            )
    if list(ROLE_RIGHTS) != [r[1] for r in catalogue if r[0] == "12"]:
        fail("role rights do not follow the functions of subsystem 12")

    lines = [
        "-- MyDAC version: 4.30.0.10",
        "-- MySQL server version: 5.1.55-community",
        "-- MySQL client version: 4.1.3 Direct",
        "-- Script date 2012-12-15 15:23:50",
        "-- " + "-" * 70 + " ",
        f"-- Server: {HOST}",
        "-- Database: test",
        "",
        "",
    ]
    lines += section("qx_right", [right_rows])
    lines += section("qx_rolessubsys", [link_rows])
    lines += section("qx_subsystem", [subsystem_rows])
    lines += section("qxlist", list_statements)
    lines += section("qxroles", [role_function_rows])
    lines += section("roles", [role_rows])
    return lines


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src/script/setup.sql"
    # The last line is empty, so joining with LF and ending with LF keeps every line.
    output.write_text("\n".join(script_lines()) + "\n", encoding="utf-8", newline="\n")


if __name__ == "__main__":
    main()
